#pragma once

#include "toolkit/status.h"

// Handing the messages one status collected on to another, for steps whose readers report on
// the process-wide default status while their caller collects on a status of its own.

// Appends a copy of every message of chain to status, oldest first, keeping each one's kind.
inline void appendStatusChain(VtStatus& status, const VtStatus::Message* chain)
{
    if (chain == nullptr) return;
    appendStatusChain(status, chain->next());
    if (chain->isError()) {
        status.error(chain->text());
    } else {
        status.warning(chain->text());
    }
}

// Moves the default status's messages onto status (nothing when status is the default one).
inline void takeDefaultStatusMessages(VtStatus& status)
{
    if (&status == &VtDefaultStatus) return;
    appendStatusChain(status, VtDefaultStatus.first());
    VtDefaultStatus.clear();
}
