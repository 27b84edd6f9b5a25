#include "toolkit/function.h"

// The line callbacks of the camera-server and host code: a reference to a function object
// taking a message text, and the owning function that wraps such a reference.
template class VtFunctionRef<void(const char*)>;
template class VtFunctionBase<void(const char*)>;
template class VtFunctionBase<void(const char*)>::FunctionObjectCallable<VtFunctionRef<void(const char*)>>;
