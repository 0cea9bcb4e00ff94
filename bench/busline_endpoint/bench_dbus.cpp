// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// The D-Bus peer: a private dbus-daemon with its own configuration and
// socket in a temporary directory, and a libdbus server and client doing
// the same exchanges as method calls through it.
#include "bench/busline_endpoint/bench_common.h"

#ifdef HAVE_DBUS

#include <dbus/dbus.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace bench {

namespace {

// Times method calls at two message sizes, as round trips and as a one-way flow, in wall time and
// processor time. run_dbus starts the daemon first, because the address it prints goes into
// g_address, which both sides need to connect. The server reports over a pipe once it owns its bus
// name, and only then does the client connect. Echo calls give the round trip, windows of Push
// calls closed by a Sync give the one-way rate, and Quit ends the server, whose exit status
// decides whether the run is ok. Built without HAVE_DBUS, run_dbus returns a default Figures.
constexpr char kName[] = "org.bench.Echo";
constexpr char kPath[] = "/org/bench/Echo";

std::string g_address;

// Returns the daemon's pid, which the caller must kill and wait for, or -1 when no address could
// be read. With workdir /tmp/x the configuration is /tmp/x/bus.conf and the socket
// /tmp/x/bus.socket.
pid_t start_daemon(const char *workdir)
{
    std::string config = std::string(workdir) + "/bus.conf";
    FILE *f = fopen(config.c_str(), "w");
    if (!f)
        return -1;
    // The allow rules are needed because the daemon refuses name ownership and method calls that
    // no policy permits.
    fprintf(f,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig>\n"
            "  <type>session</type>\n"
            "  <listen>unix:path=%s/bus.socket</listen>\n"
            "  <auth>EXTERNAL</auth>\n"
            "  <policy context=\"default\">\n"
            "    <allow send_destination=\"*\"/>\n"
            "    <allow receive_sender=\"*\"/>\n"
            "    <allow own=\"*\"/>\n"
            "    <allow user=\"*\"/>\n"
            "  </policy>\n"
            "</busconfig>\n",
            workdir);
    fclose(f);
    int out[2];
    if (pipe(out) != 0)
        return -1;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        // It complains about the fd limit it may not raise; not our business.
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0)
            dup2(devnull, STDERR_FILENO);
        execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile", "--print-address",
               ("--config-file=" + config).c_str(), static_cast<char *>(nullptr));
        // Reached only when exec fails; the pipe then closes with nothing written, so the parent
        // reads an empty address and returns -1.
        _exit(127);
    }
    // With the parent's own write end still open, a daemon that died silently would never show as
    // end of file.
    close(out[1]);
    char line[512] = {0};
    size_t used = 0;
    // Stops at the newline, since a running daemon keeps its stdout open; the terminator below
    // then overwrites that newline. At most 511 bytes are taken, which leaves room for it.
    while (used < sizeof line - 1 && wait_readable(out[0], 5000)) {
        ssize_t n = read(out[0], line + used, 1);
        if (n != 1 || line[used] == '\n')
            break;
        used++;
    }
    line[used] = 0;
    close(out[0]);
    g_address = line;
    return g_address.empty() ? -1 : pid;
}

// A private connection is not shared inside libdbus, so its user has to close it before dropping
// the last reference.
DBusConnection *connect_bus()
{
    DBusError err;
    dbus_error_init(&err);
    DBusConnection *c = dbus_connection_open_private(g_address.c_str(), &err);
    if (!c || !dbus_bus_register(c, &err)) {
        fprintf(stderr, "dbus: %s\n", err.message ? err.message : "connect failed");
        dbus_error_free(&err);
        return nullptr;
    }
    return c;
}

int dbus_server(void *arg)
{
    int ready_fd = *static_cast<int *>(arg);
    DBusConnection *c = connect_bus();
    if (!c)
        return 1;
    DBusError err;
    dbus_error_init(&err);
    // Without queueing, a name that is already taken fails here at once instead of leaving the
    // server waiting behind another owner.
    if (dbus_bus_request_name(c, kName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
        return 1;
    // Signalled only now, as a call sent before the name has an owner would be answered with an
    // error.
    signal_ready(ready_fd);
    for (;;) {
        // Reads and writes without dispatching, so messages are popped by hand below. It returns
        // false on disconnection; an idle timeout just goes round again.
        if (!dbus_connection_read_write(c, 10000))
            return 1;
        while (DBusMessage *m = dbus_connection_pop_message(c)) {
            // kName doubles as the interface name here. The result is kept because m is released
            // before quit is acted on.
            bool quit = dbus_message_is_method_call(m, kName, "Quit");
            if (dbus_message_is_method_call(m, kName, "Echo")) {
                DBusMessage *reply = dbus_message_new_method_return(m);
                const uint8_t *bytes = nullptr;
                int n = 0;
                // bytes points into m itself, so m must stay referenced until the append below has
                // copied the array into the reply.
                dbus_message_get_args(m, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE, &bytes, &n, DBUS_TYPE_INVALID);
                dbus_message_append_args(reply, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE, &bytes, n, DBUS_TYPE_INVALID);
                dbus_connection_send(c, reply, nullptr);
                dbus_message_unref(reply);
            } else if (dbus_message_is_method_call(m, kName, "Push")) {
                const uint8_t *bytes = nullptr;
                int n = 0;
                dbus_message_get_args(m, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE, &bytes, &n, DBUS_TYPE_INVALID);
            } else if (dbus_message_is_method_call(m, kName, "Sync") || quit) {
                // Messages from one sender arrive in order, so a Sync reply proves that the Push
                // calls before it have been taken.
                DBusMessage *reply = dbus_message_new_method_return(m);
                dbus_connection_send(c, reply, nullptr);
                dbus_message_unref(reply);
            }
            dbus_message_unref(m);
            if (quit) {
                // The client blocks on the reply to Quit, so it has to leave the queue before the
                // connection closes.
                dbus_connection_flush(c);
                dbus_connection_close(c);
                dbus_connection_unref(c);
                return 0;
            }
        }
    }
}

DBusMessage *call(const char *method, const uint8_t *bytes, int n)
{
    DBusMessage *m = dbus_message_new_method_call(kName, kPath, kName, method);
    if (bytes)
        dbus_message_append_args(m, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE, &bytes, n, DBUS_TYPE_INVALID);
    return m;
}

// Takes over the reference to m. Fails on an error reply or after 5 s; a negative expect_len skips
// the length check, and n starts at -1 so that an unfilled length cannot match.
bool call_and_wait(DBusConnection *c, DBusMessage *m, int expect_len)
{
    DBusMessage *reply = dbus_connection_send_with_reply_and_block(c, m, 5000, nullptr);
    dbus_message_unref(m);
    if (!reply)
        return false;
    bool ok = true;
    if (expect_len >= 0) {
        const uint8_t *bytes = nullptr;
        int n = -1;
        dbus_message_get_args(reply, nullptr, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE, &bytes, &n, DBUS_TYPE_INVALID);
        ok = n == expect_len;
    }
    dbus_message_unref(reply);
    return ok;
}

} // namespace

const bool kDbusBuilt = true;

Figures run_dbus(const char *workdir)
{
    Figures f;
    pid_t daemon = start_daemon(workdir);
    if (daemon < 0)
        return f;
    int ready[2];
    if (pipe(ready) != 0)
        return f;
    pid_t server = spawn(dbus_server, &ready[1]);
    const PairCpu cpu(server);
    DBusConnection *c = wait_ready(ready[0], 5000) ? connect_bus() : nullptr;
    if (c) {
        std::vector<uint8_t> msg(kLarge, 0x5a);
        const uint32_t sizes[2] = {kSmall, kLarge};
        bool ok = true;
        for (int s = 0; s < 2 && ok; s++) {
            const int n = static_cast<int>(sizes[s]);
            double cpu_start = cpu.now_s();
            auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < kRoundTrips && ok; i++)
                ok = call_and_wait(c, call("Echo", msg.data(), n), n);
            f.rtt_us[s] = seconds_since(start) * 1e6 / kRoundTrips;
            f.rtt_cpu_us[s] = (cpu.now_s() - cpu_start) * 1e6 / kRoundTrips;

            cpu_start = cpu.now_s();

            start = std::chrono::steady_clock::now();
            for (int sent = 0; sent < kOneWayMessages && ok;) {
                // Caps the unanswered messages at kWindow: with a window of 64, 100 messages would
                // go as 64, Sync, 36, Sync.
                for (int w = 0; w < kWindow && sent < kOneWayMessages; w++, sent++) {
                    DBusMessage *m = call("Push", msg.data(), n);
                    // Tells the daemon not to track a pending reply, as the server sends none for
                    // Push.
                    dbus_message_set_no_reply(m, TRUE);
                    dbus_connection_send(c, m, nullptr);
                    dbus_message_unref(m);
                }
                ok = call_and_wait(c, call("Sync", nullptr, 0), -1);
            }
            // The time includes the Sync waits, so this is the rate at which the server took
            // messages, not the rate of queueing them.
            f.msgs_per_s[s] = kOneWayMessages / seconds_since(start);
            f.msg_cpu_us[s] = (cpu.now_s() - cpu_start) * 1e6 / kOneWayMessages;
        }
        call_and_wait(c, call("Quit", nullptr, 0), -1);
        dbus_connection_close(c);
        dbus_connection_unref(c);
        f.ok = ok && reap(server, 5000) == 0;
    }
    if (server > 0 && !f.ok)
        reap(server, 1);
    // --nofork keeps the daemon under the pid that was forked, so this signal reaches it and the
    // wait leaves no zombie.
    kill(daemon, SIGTERM);
    waitpid(daemon, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    return f;
}

} // namespace bench

#else

namespace bench {

const bool kDbusBuilt = false;

Figures run_dbus(const char *)
{
    return Figures{};
}

} // namespace bench

#endif
