/*
 * Finishes a requested snapshot by saving the project and then sending the client its path as
 * JSON; the caller supplies both actions as functions.
 */
#include "clientlink/snapshot_complete.h"

#include "clientlink/pipe_protocol.h"
#include "system/json_value.h"

VtStr snapshotCompleteMessage(const VtStr& path)
{
    VtJSonValue message;
    VtJSonValue::Array& items = message.setArray();
    items.resize(2);
    items[0].setString("snapshot_complete");
    items[1].setObject()["path"].setString(path.c_str());
    return jsonMessageText(message);
}

void finishSnapshot(bool& pending, const VtStr& projectPath,
                    VtFunctionRef<bool(const VtStr& projectPath)> save,
                    VtFunctionRef<void(const VtStr& message)> send)
{
    if (!pending) return;
    save(projectPath);
    // The flag is the caller's own; clearing it makes a repeated call do nothing.
    pending = false;
    send(snapshotCompleteMessage(projectPath));
}
