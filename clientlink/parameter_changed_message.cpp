/*
 * Turns a changed parameter into a two-element JSON array and passes its text to the pipe
 * protocol's sender. The send result is dropped, so a failed write does not reach the caller.
 */
#include "clientlink/parameter_changed_message.h"

#include "clientlink/pipe_protocol.h"
#include "system/json_value.h"

VtStr parameterChangedMessage(const VtStr& name, const VtStr& value)
{
    VtJSonValue message;
    VtJSonValue::Array& items = message.setArray();
    // Both elements must exist before they are indexed below.
    items.resize(2);
    items[0].setString("parameter_changed");
    VtJSonValue::Object& fields = items[1].setObject();
    fields["name"].setString(name.c_str());
    fields["value"].setString(value.c_str());
    return jsonMessageText(message);
}

void SendParameterChangedMessageFunction::changed(const VtStr& name, const VtStr& value)
{
    // A solve also runs without a controller: then nobody is told.
    if (pipeProtocolChannel() < 0) return;
    sendPipeProtocolMessage(parameterChangedMessage(name, value));
}
