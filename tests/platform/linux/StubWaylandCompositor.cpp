#include "StubWaylandCompositor.h"

#include <wayland-server-core.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

// The interfaces' descriptions, which the client's generated code and library hold as well (this
// file keeps to the server's headers).
extern "C" const wl_interface wl_seat_interface;
extern "C" const wl_interface zwlr_data_control_manager_v1_interface;

namespace {

// Takes every request and does nothing, but gives each new object a resource of its own, so that
// the client's objects exist on this side too.
int ignoreRequest(const void*, void* target, uint32_t opcode, const wl_message* message, wl_argument* arguments)
{
    auto* resource = static_cast<wl_resource*>(target);
    const char* signature = message->signature;
    int at = 0;
    for (const char* c = signature; *c; ++c) {
        if (*c == '?' || (*c >= '0' && *c <= '9'))
            continue;
        if (*c == 'n' && message->types[at]) {
            wl_resource* created = wl_resource_create(wl_resource_get_client(resource), message->types[at],
                                                      wl_resource_get_version(resource), arguments[at].n);
            if (created)
                wl_resource_set_dispatcher(created, ignoreRequest, nullptr, nullptr, nullptr);
        }
        ++at;
    }
    // A destructor request ends the object here too.
    if (std::strcmp(message->name, "destroy") == 0)
        wl_resource_destroy(resource);
    (void)opcode;
    return 0;
}

void bindGlobal(wl_client* client, void* data, uint32_t version, uint32_t id)
{
    const auto* interface = static_cast<const wl_interface*>(data);
    wl_resource* resource = wl_resource_create(client, interface, int(version), id);
    if (resource)
        wl_resource_set_dispatcher(resource, ignoreRequest, nullptr, nullptr, nullptr);
}

}  // namespace

StubWaylandCompositor::StubWaylandCompositor()
{
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = socketPath().toLocal8Bit();
    if (listening < 0 || size_t(path.size()) >= sizeof address.sun_path)
        return;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listening, 4) != 0) {
        ::close(listening);
        return;
    }
    m_display = wl_display_create();
    if (wl_display_add_socket_fd(m_display, listening) != 0) {
        ::close(listening);
        wl_display_destroy(m_display);
        m_display = nullptr;
        return;
    }
    wl_global_create(m_display, &wl_seat_interface, 1, const_cast<wl_interface*>(&wl_seat_interface), bindGlobal);
    wl_global_create(m_display, &zwlr_data_control_manager_v1_interface, 2,
                     const_cast<wl_interface*>(&zwlr_data_control_manager_v1_interface), bindGlobal);
    m_thread = std::thread([this] {
        wl_event_loop* loop = wl_display_get_event_loop(m_display);
        while (!m_stopping) {
            wl_event_loop_dispatch(loop, 20);
            wl_display_flush_clients(m_display);
        }
    });
}

StubWaylandCompositor::~StubWaylandCompositor()
{
    stop();
}

void StubWaylandCompositor::stop()
{
    if (!m_display)
        return;
    m_stopping = true;
    m_thread.join();
    wl_display_destroy_clients(m_display);
    wl_display_destroy(m_display);
    m_display = nullptr;
}
