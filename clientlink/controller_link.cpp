#include "clientlink/controller_link.h"

#include "system/interruptible_wait.h"
#include "system/socket_functions.h"
#include "system/timing_clock.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

int acceptController(int listenDescriptor)
{
    std::fputs("Waiting for connection\n", stderr);
    // The wait is a poll, so a kill signal ends it; a bad descriptor fails in the accept.
    VtPollGivingWay(listenDescriptor, POLLIN, -1);
    const int descriptor = VtSocketAccept(listenDescriptor);
    if (descriptor < 0) {
        std::fputs("Could not accept a connection.\n", stderr);
        std::exit(1);
    }
    std::fputs("Client connected\n", stderr);
    // The controller's address, for the operator (the port may listen beyond this machine).
    sockaddr_in peer{};
    socklen_t size = sizeof peer;
    char address[INET_ADDRSTRLEN] = "unknown";
    int port = 0;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &size) == 0 && peer.sin_family == AF_INET) {
        ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
        port = ntohs(peer.sin_port);
    }
    std::fprintf(stderr, "Client address %s port %d\n", address, port);
    return descriptor;
}

int64_t controllerArgumentDeadline()
{
    return timingNow() + int64_t{kControllerArgumentSeconds} * 1000000;
}
