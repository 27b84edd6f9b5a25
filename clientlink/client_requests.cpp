#include "clientlink/client_requests.h"

#include "system/socket_functions.h"

#include <algorithm>
#include <cstdio>

void readClientMessage(int controllerDescriptor)
{
    const int length = VtSocketReadInt32(controllerDescriptor);
    if (length < 0) {
        std::fputs("Invalid message length\n", stderr);
        return;
    }
    char buffer[4096];
    int left = length;
    while (left > 0) {
        const int part = std::min(left, static_cast<int>(sizeof buffer));
        if (VtSocketReadFully(controllerDescriptor, buffer, part) != part) return;
        left -= part;
    }
    std::fputs("Client pipe protocol requests are not supported yet.\n", stderr);
}
