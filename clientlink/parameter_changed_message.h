#pragma once

#include "analysis/parameter_changed.h"
#include "toolkit/str.h"

// Changed problem parameters reported to the client.

// ["parameter_changed",{"name":<name>,"value":<value>}], both as JSON strings.
VtStr parameterChangedMessage(const VtStr& name, const VtStr& value);

// The solve's report target: each change goes to the client as parameterChangedMessage
// (sendPipeProtocolMessage); without a client channel nothing is sent.
class SendParameterChangedMessageFunction : public ParameterChangedFunction
{
public:
    void changed(const VtStr& name, const VtStr& value) override;
};
