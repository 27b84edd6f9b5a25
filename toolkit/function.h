#pragma once

#include <cassert>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// Callbacks and optional values passed between the subsystems: an owning, type-erased
// function (VtFunctionBase), a non-owning function reference (VtFunctionRef), a value that
// may be absent (VtNullable), a sequence of class objects (VtVec) and a non-owning pointer
// wrapper (VtWrapperPtr).

template <class Sig>
class VtCallable;

// Abstract call interface for the signature R(A...). Virtual slots in order: destructor,
// deleting destructor, invoke, clone.
template <class R, class... A>
class VtCallable<R(A...)> {
public:
    virtual ~VtCallable() = default;
    // Calls the callable with the arguments and returns its result.
    virtual R invoke(A... args) = 0;
    // A new heap copy of the same callable; the caller owns it.
    virtual VtCallable* clone() const = 0;
};

template <class Sig>
class VtFunctionBase;

// Owning, type-erased function of the signature R(A...). It owns one heap callable (none
// when empty): copying clones it, destruction deletes it.
template <class R, class... A>
class VtFunctionBase<R(A...)> {
public:
    // The callable kind that a function holds; adds nothing to VtCallable.
    class Callable : public VtCallable<R(A...)> {};

    // Callable holding a copy of the function object F.
    template <class F>
    class FunctionObjectCallable : public Callable {
    public:
        explicit FunctionObjectCallable(const F& f) : function(f) {}
        explicit FunctionObjectCallable(F&& f) : function(std::move(f)) {}
        // Calls the held function object with the arguments.
        R invoke(A... args) override {
            if constexpr (std::is_void_v<R>) {
                function(std::forward<A>(args)...);
            } else {
                return function(std::forward<A>(args)...);
            }
        }
        // A new heap callable holding a copy of the function object.
        VtCallable<R(A...)>* clone() const override { return new FunctionObjectCallable(function); }

    private:
        F function;
    };

    // An empty function; it must not be called.
    VtFunctionBase() = default;
    // Wraps a copy of any function object callable as R(A...), e.g. a lambda or a
    // VtFunctionRef, in a new FunctionObjectCallable.
    template <class F>
        requires(!std::is_same_v<std::decay_t<F>, VtFunctionBase> &&
                 std::is_invocable_r_v<R, std::decay_t<F>&, A...>)
    VtFunctionBase(F&& f)
        : callable(new FunctionObjectCallable<std::decay_t<F>>(std::forward<F>(f))) {}

    // The copy holds a clone of the other's callable.
    VtFunctionBase(const VtFunctionBase& other) : callable(cloneOf(other.callable)) {}
    // Takes over the other's callable and leaves the other empty.
    VtFunctionBase(VtFunctionBase&& other) noexcept : callable(other.callable) {
        other.callable = nullptr;
    }
    ~VtFunctionBase() { delete callable; }

    VtFunctionBase& operator=(const VtFunctionBase& other) {
        if (this != &other) {
            Callable* copy = cloneOf(other.callable);
            delete callable;
            callable = copy;
        }
        return *this;
    }
    VtFunctionBase& operator=(VtFunctionBase&& other) noexcept {
        if (this != &other) {
            delete callable;
            callable = other.callable;
            other.callable = nullptr;
        }
        return *this;
    }

    // Invokes the held callable; the function must not be empty.
    R operator()(A... args) const {
        assert(callable != nullptr);
        return callable->invoke(std::forward<A>(args)...);
    }
    // True when the function holds a callable.
    explicit operator bool() const { return callable != nullptr; }

private:
    // Every callable of a function comes from FunctionObjectCallable, whose clone is a Callable.
    static Callable* cloneOf(const Callable* c) {
        return c ? static_cast<Callable*>(c->clone()) : nullptr;
    }

    Callable* callable = nullptr;
};

template <class Sig>
class VtFunctionRef;

// Non-owning reference to a function object callable as R(A...): the object's address and
// a trampoline for its type. The object must outlive every call. Copied by value.
template <class R, class... A>
class VtFunctionRef<R(A...)> {
public:
    // The call trampoline: receives the reference itself, then the call's arguments.
    using Thunk = R (*)(VtFunctionRef, A...);

    // An empty reference; it must not be called.
    VtFunctionRef() = default;
    // Refers to a function object (not copied); a plain function or function pointer is
    // held by its address, so a reference to it never dangles.
    template <class F>
        requires(!std::is_same_v<std::decay_t<F>, VtFunctionRef> &&
                 std::is_invocable_r_v<R, F&, A...>)
    VtFunctionRef(F&& f) {
        using Object = std::remove_reference_t<F>;
        if constexpr (std::is_pointer_v<std::decay_t<F>> &&
                      std::is_function_v<std::remove_pointer_t<std::decay_t<F>>>) {
            using Pointer = std::decay_t<F>;
            const Pointer p = f;
            object = reinterpret_cast<void*>(p);
            thunk = &callFunction<Pointer>;
        } else {
            object = const_cast<void*>(static_cast<const void*>(std::addressof(f)));
            thunk = &callObject<Object>;
        }
    }

    // thunk(reference, arguments); the reference must not be empty.
    R operator()(A... args) const {
        assert(thunk != nullptr);
        return thunk(*this, std::forward<A>(args)...);
    }
    // True when the reference refers to something.
    explicit operator bool() const { return thunk != nullptr; }

private:
    template <class Object>
    static R callObject(VtFunctionRef self, A... args) {
        Object& f = *static_cast<Object*>(self.object);
        if constexpr (std::is_void_v<R>) {
            f(std::forward<A>(args)...);
        } else {
            return f(std::forward<A>(args)...);
        }
    }
    template <class Pointer>
    static R callFunction(VtFunctionRef self, A... args) {
        const Pointer f = reinterpret_cast<Pointer>(self.object);
        if constexpr (std::is_void_v<R>) {
            f(std::forward<A>(args)...);
        } else {
            return f(std::forward<A>(args)...);
        }
    }

    void* object = nullptr;
    Thunk thunk = nullptr;
};

// A value that may be absent: the record {value; isNull}. While null no value is
// constructed; `value` may be read only when isNull is false.
template <class T>
class VtNullable {
public:
    union {
        T value;
    };
    bool isNull;

    // Null, with no value constructed.
    VtNullable() noexcept : isNull(true) {}
    // Holds a copy of v.
    VtNullable(const T& v) : value(v), isNull(false) {}
    VtNullable(T&& v) : value(std::move(v)), isNull(false) {}
    // Null when the other is null, else holds a copy of its value.
    VtNullable(const VtNullable& other) : isNull(other.isNull) {
        if (!isNull) new (std::addressof(value)) T(other.value);
    }
    VtNullable(VtNullable&& other) noexcept(std::is_nothrow_move_constructible_v<T>)
        : isNull(other.isNull) {
        if (!isNull) new (std::addressof(value)) T(std::move(other.value));
    }
    // Destroys the value only when there is one.
    ~VtNullable() { reset(); }

    // The old value (if any) is destroyed; then the target copy-constructs the source's
    // value, or becomes null when the source is null. Self-assignment changes nothing.
    VtNullable& operator=(const VtNullable& other) {
        if (this != &other) {
            reset();
            if (!other.isNull) {
                new (std::addressof(value)) T(other.value);
                isNull = false;
            }
        }
        return *this;
    }
    VtNullable& operator=(VtNullable&& other) {
        if (this != &other) {
            reset();
            if (!other.isNull) {
                new (std::addressof(value)) T(std::move(other.value));
                isNull = false;
            }
        }
        return *this;
    }
    // Setting a value makes the nullable non-null.
    VtNullable& operator=(const T& v) {
        set(v);
        return *this;
    }

    // Holds a copy of v afterwards (an existing value is assigned to).
    void set(const T& v) {
        if (isNull) {
            new (std::addressof(value)) T(v);
            isNull = false;
        } else {
            value = v;
        }
    }
    // Destroys the old value (if any), then copy-constructs v into the nullable.
    void assign(const T& v) {
        if (!isNull && std::addressof(v) == std::addressof(value)) return;
        reset();
        new (std::addressof(value)) T(v);
        isNull = false;
    }
    // Destroys the value (if any); the nullable is null afterwards.
    void setNull() { reset(); }
    // The value; the nullable must not be null.
    T& get() {
        assert(!isNull);
        return value;
    }
    const T& get() const {
        assert(!isNull);
        return value;
    }

private:
    void reset() {
        if (!isNull) {
            value.~T();
            isNull = true;
        }
    }
};

// A growable sequence of class objects held in a standard vector: every element is
// constructed, copied and destroyed individually. The sequence owns its elements.
template <class T>
class VtVec {
public:
    VtVec() = default;
    // n default-constructed elements.
    explicit VtVec(int n) : items(n > 0 ? static_cast<size_t>(n) : 0) {}

    int count() const { return static_cast<int>(items.size()); }
    // Index from 0 to count() - 1.
    T& operator[](int i) { return items[static_cast<size_t>(i)]; }
    const T& operator[](int i) const { return items[static_cast<size_t>(i)]; }
    // The last element; the sequence must not be empty.
    T& last() { return items.back(); }
    const T& last() const { return items.back(); }

    // Appends a copy of the element (it may be an element of this sequence).
    void append(const T& element) { items.push_back(element); }
    // Appends copies of all elements of the other sequence.
    void appendAll(const VtVec& other) {
        items.insert(items.end(), other.items.begin(), other.items.end());
    }
    // n elements afterwards: new ones default-constructed, surplus ones destroyed;
    // n <= 0 empties the sequence.
    void resize(int n) { items.resize(n > 0 ? static_cast<size_t>(n) : 0); }
    // Destroys every element.
    void clear() { items.clear(); }

    typename std::vector<T>::iterator begin() { return items.begin(); }
    typename std::vector<T>::iterator end() { return items.end(); }
    typename std::vector<T>::const_iterator begin() const { return items.begin(); }
    typename std::vector<T>::const_iterator end() const { return items.end(); }

private:
    std::vector<T> items;
};

// A pointer to a T that the wrapper does not own: destroying the wrapper (or an array of
// wrappers) frees nothing that it points to.
template <class T>
class VtWrapperPtr {
public:
    VtWrapperPtr() = default;
    VtWrapperPtr(T* p) : pointer(p) {}

    T* get() const { return pointer; }
    T& operator*() const { return *pointer; }
    T* operator->() const { return pointer; }
    // True when the wrapper points to something.
    explicit operator bool() const { return pointer != nullptr; }

private:
    T* pointer = nullptr;
};
