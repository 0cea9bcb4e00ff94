// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
#include "tests/corekit/dns_fixture.h"

#include "corekit/inet/inet.h"
#include "tests/fixtures/wakeup_files.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dnstest {

namespace {

using Clock = std::chrono::steady_clock;

// High byte first, the order DNS uses on the wire: 0x8180 is appended as 81 then 80.
void put_u16(std::vector<uint8_t> *out, uint16_t value)
{
    out->push_back(static_cast<uint8_t>(value >> 8));
    out->push_back(static_cast<uint8_t>(value));
}

// Does no bounds check, so at + 1 must lie inside bytes. serve meets this by dropping datagrams
// shorter than the 12-byte header first.
uint16_t get_u16(const std::vector<uint8_t> &bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// The question's name, dotted; "" when it cannot be read.
std::string decode_qname(const std::vector<uint8_t> &bytes)
{
    std::string name;
    size_t at = 12;
    while (at < bytes.size() && bytes[at] != 0) {
        // A length byte, then that many characters, up to a zero byte. Every length is taken as a
        // plain label; compression pointers are not followed.
        const size_t length = bytes[at++];
        if (at + length > bytes.size())
            return "";
        if (!name.empty())
            name += '.';
        name.append(reinterpret_cast<const char *>(&bytes[at]), length);
        at += length;
    }
    return name;
}

// End of the question section (QNAME, QTYPE, QCLASS) of a query.
size_t question_end(const std::vector<uint8_t> &bytes)
{
    size_t at = 12;
    while (at < bytes.size() && bytes[at] != 0)
        at += 1 + bytes[at];
    // The loop stops on the name's zero byte, so 5 covers that byte plus two each for type and
    // class. For "a.b" the zero is at 16 and the end is 21. The minimum keeps a cut-off query
    // within its own bytes.
    return std::min(bytes.size(), at + 5);
}

// Takes addr in network byte order but port in host order. Returns -1 on failure and leaves it to
// the caller to report.
int bound_udp(uint32_t addr, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = addr;
    const int one = 1;
    // Has to come before bind to have an effect on it.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Atomics let a test change these while the resolver's provider callback reads them, with no lock.
struct ProviderState {
    std::atomic<uint32_t> servers[3] = {};
    std::atomic<bool> fails{false};
} g_provider;

} // namespace

uint32_t loopback(int host)
{
    return htonl(0x7F000000u | static_cast<uint32_t>(host));
}

uint32_t ip(const char *text)
{
    in_addr addr = {};
    inet_pton(AF_INET, text, &addr);
    return addr.s_addr;
}

// A trailing dot adds no empty label, so "a.b." encodes like "a.b", and an empty string gives just
// the closing zero. Label lengths are not checked against DNS's limit of 63.
std::vector<uint8_t> wire_name(const std::string &dotted)
{
    std::vector<uint8_t> out;
    size_t start = 0;
    while (start < dotted.size()) {
        size_t dot = dotted.find('.', start);
        if (dot == std::string::npos)
            dot = dotted.size();
        out.push_back(static_cast<uint8_t>(dot - start));
        out.insert(out.end(), dotted.begin() + static_cast<long>(start), dotted.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
    return out;
}

std::vector<uint8_t> pointer_to(uint16_t offset)
{
    // The two top bits mark a pointer and leave 14 for the offset: 12 becomes C0 0C.
    return {static_cast<uint8_t>(0xC0 | (offset >> 8)), static_cast<uint8_t>(offset)};
}

std::vector<uint8_t> header(uint16_t id, uint16_t flags, uint16_t qd, uint16_t an)
{
    std::vector<uint8_t> out;
    // The last two fields, the authority and additional counts, are fixed at zero.
    for (uint16_t field : {id, flags, qd, an, uint16_t(0), uint16_t(0)})
        put_u16(&out, field);
    return out;
}

// --- Reply --------------------------------------------------------------------

Reply::Reply(const Query &query, uint16_t rcode)
{
    // 0x8180 marks a response with recursion desired and available; the rcode goes into the low
    // four bits, so 2 gives 0x8182. The answer count stays 0 here because bytes() fills it in.
    bytes_ = header(query.id, static_cast<uint16_t>(0x8180 | rcode), 1, 0);
    const size_t end = question_end(query.bytes);
    // A query with nothing after its header has no question to copy.
    if (end > 12)
        bytes_.insert(bytes_.end(), query.bytes.begin() + 12, query.bytes.begin() + static_cast<long>(end));
}

Reply &Reply::id(uint16_t value)
{
    bytes_[0] = static_cast<uint8_t>(value >> 8);
    bytes_[1] = static_cast<uint8_t>(value);
    return *this;
}

Reply &Reply::flags(uint16_t value)
{
    bytes_[2] = static_cast<uint8_t>(value >> 8);
    bytes_[3] = static_cast<uint8_t>(value);
    return *this;
}

Reply &Reply::a(uint32_t addr)
{
    std::vector<uint8_t> rdata(4);
    memcpy(rdata.data(), &addr, 4);
    // The question follows the 12-byte header, so offset 12 is where its name starts. addr is
    // already in network order and is copied unchanged.
    return record(pointer_to(12), 1, rdata);
}

// A negative rdlength writes the real size of rdata. Any other value is written as given, even if
// it disagrees with the data, which lets a test claim 0xFFFF bytes while sending two.
Reply &Reply::record(const std::vector<uint8_t> &owner, uint16_t type, const std::vector<uint8_t> &rdata, int rdlength)
{
    bytes_.insert(bytes_.end(), owner.begin(), owner.end());
    put_u16(&bytes_, type);
    put_u16(&bytes_, 1); // IN
    put_u16(&bytes_, 0); // TTL
    // Low half of the 32-bit TTL whose high half is the zero above: 60 seconds.
    put_u16(&bytes_, 60);
    put_u16(&bytes_, static_cast<uint16_t>(rdlength < 0 ? rdata.size() : static_cast<size_t>(rdlength)));
    bytes_.insert(bytes_.end(), rdata.begin(), rdata.end());
    ++answers_;
    return *this;
}

Reply &Reply::ancount(uint16_t value)
{
    forced_ancount_ = value;
    return *this;
}

// Patches the count into a copy, so the builder can take more records afterwards. A count forced
// through ancount wins over the number of records added.
std::vector<uint8_t> Reply::bytes() const
{
    std::vector<uint8_t> out = bytes_;
    const uint16_t count = forced_ancount_ < 0 ? answers_ : static_cast<uint16_t>(forced_ancount_);
    out[6] = static_cast<uint8_t>(count >> 8);
    out[7] = static_cast<uint8_t>(count);
    return out;
}

Script answer_with(const std::vector<uint32_t> &addrs)
{
    // The addresses are captured by value because the script runs later, on the servers' thread. A
    // fresh Reply for each query picks up that query's ID and question.
    return [addrs](const Query &query) {
        Reply reply(query);
        for (uint32_t addr : addrs)
            reply.a(addr);
        return std::vector<Datagram>{{reply.bytes()}};
    };
}

Script answer_rcode(uint16_t rcode)
{
    return [rcode](const Query &query) { return std::vector<Datagram>{{Reply(query, rcode).bytes()}}; };
}

// --- ScriptedServers ----------------------------------------------------------

ScriptedServers::ScriptedServers(const std::vector<int> &hosts)
{
    for (int host : hosts) {
        const int fd = bound_udp(loopback(host), 53);
        if (fd < 0)
            ADD_FAILURE() << "cannot bind 127.0.0." << host << ":53: " << strerror(errno);
        // Stored even when the bind failed: poll ignores negative descriptors, so the other
        // servers still run.
        listening_[loopback(host)] = fd;
    }
    if (pipe(stop_pipe_) != 0)
        ADD_FAILURE() << "pipe";
    // Started last, because serve reads the sockets and the stop pipe as soon as it runs and
    // copies the socket list only once.
    thread_ = std::thread([this] { serve(); });
}

ScriptedServers::~ScriptedServers()
{
    if (write(stop_pipe_[1], "x", 1) != 1)
        ADD_FAILURE() << "cannot stop the servers";
    // Join before closing anything, since the thread still polls and sends on these sockets until
    // it sees the stop byte.
    thread_.join();
    for (auto &[addr, fd] : listening_)
        close(fd);
    for (auto &[key, fd] : senders_)
        close(fd);
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
}

void ScriptedServers::set_script(int host, Script script)
{
    std::lock_guard<std::mutex> lock(mutex_);
    scripts_[loopback(host)] = std::move(script);
}

void ScriptedServers::set_script_all(const Script &script)
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto &[addr, fd] : listening_)
        scripts_[addr] = script;
}

std::vector<Query> ScriptedServers::queries()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queries_;
}

std::vector<Query> ScriptedServers::queries_for(const std::string &qname)
{
    std::vector<Query> found;
    // Works on the copy queries() returns, so the lock is not held while searching.
    for (const Query &query : queries()) {
        if (query.qname == qname)
            found.push_back(query);
    }
    return found;
}

bool ScriptedServers::wait_queries(const std::string &qname, size_t count, int timeout_ms)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    // The count is checked before the deadline, so queries that arrive late but are there at the
    // check still count as success.
    while (queries_for(qname).size() < count) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int ScriptedServers::socket_for(uint32_t addr, uint16_t port)
{
    // The address sits above the 16 port bits, so each pair has its own key. senders_ needs no
    // lock: the server thread uses it, and the destructor only after the join.
    const uint64_t key = static_cast<uint64_t>(addr) << 16 | port;
    auto found = senders_.find(key);
    if (found != senders_.end())
        return found->second;
    const int fd = bound_udp(addr, port);
    if (fd < 0)
        ADD_FAILURE() << "cannot bind a sender on port " << port;
    senders_[key] = fd;
    return fd;
}

namespace {

struct Due {
    Clock::time_point when;
    int fd;
    sockaddr_in to;
    std::vector<uint8_t> bytes;
};
std::vector<Due> g_due; // only the server thread touches it

} // namespace

// Only queues the datagrams; serve sends them when due, so a long delay does not hold up other
// queries.
void ScriptedServers::answer(const Query &query, const std::vector<Datagram> &datagrams)
{
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = query.client_port;
    to.sin_addr.s_addr = query.client_addr;
    Clock::time_point when = Clock::now();
    for (const Datagram &datagram : datagrams) {
        const uint32_t from = datagram.from_addr ? datagram.from_addr : query.server;
        // The server's own address and port reuse the listening socket, so the reply comes from
        // where the query went. Another source needs a socket bound to it.
        const int fd = from == query.server && datagram.from_port == 53 ? listening_[query.server]
                                                                        : socket_for(from, datagram.from_port);
        // Delays add up: 100 then 50 send at 100 and 150 ms.
        when += std::chrono::milliseconds(datagram.delay_ms);
        g_due.push_back(Due{when, fd, to, datagram.bytes});
    }
}

void ScriptedServers::serve()
{
    prctl(PR_SET_NAME, "dns_servers", 0, 0, 0);
    std::vector<pollfd> fds;
    std::vector<uint32_t> addrs;
    for (auto &[addr, fd] : listening_) {
        fds.push_back(pollfd{fd, POLLIN, 0});
        addrs.push_back(addr);
    }
    // The stop pipe goes last, so fds and addrs share indexes for the servers and the read loop
    // leaves out the final entry.
    fds.push_back(pollfd{stop_pipe_[0], POLLIN, 0});
    std::vector<uint8_t> buffer(65536);
    for (;;) {
        int wait_ms = 100;
        const auto now = Clock::now();
        for (auto it = g_due.begin(); it != g_due.end();) {
            if (it->when <= now) {
                sendto(it->fd, it->bytes.data(), it->bytes.size(), 0, reinterpret_cast<sockaddr *>(&it->to),
                       sizeof it->to);
                it = g_due.erase(it);
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->when - now).count();
            // The cast drops fractions, so 0.4 ms left becomes 0; adding one makes poll sleep
            // instead of spinning until the datagram is due.
            wait_ms = std::min<int>(wait_ms, static_cast<int>(left) + 1);
            ++it;
        }
        if (poll(fds.data(), fds.size(), wait_ms) < 0)
            continue;
        if (fds.back().revents)
            break;
        for (size_t i = 0; i + 1 < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            sockaddr_in from = {};
            socklen_t from_len = sizeof from;
            // Does not block if the datagram is gone despite poll's report; the -1 then falls
            // under the length check below.
            const ssize_t n = recvfrom(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr *>(&from), &from_len);
            if (n < 12)
                continue;
            Query query;
            query.server = addrs[i];
            query.client_addr = from.sin_addr.s_addr;
            query.client_port = from.sin_port;
            query.bytes.assign(buffer.begin(), buffer.begin() + n);
            query.id = get_u16(query.bytes, 0);
            query.flags = get_u16(query.bytes, 2);
            query.qname = decode_qname(query.bytes);
            Script script;
            {
                // The query is recorded even when no script is set, so silent servers can be
                // waited on too. The script is copied and run after the lock is released, so it
                // may itself call queries() or set_script.
                std::lock_guard<std::mutex> lock(mutex_);
                queries_.push_back(query);
                auto found = scripts_.find(query.server);
                if (found != scripts_.end())
                    script = found->second;
            }
            if (script)
                answer(query, script(query));
        }
    }
    // The queue is global and outlives this object. Leftover entries name sockets about to be
    // closed, and a later instance would send on those numbers.
    g_due.clear();
}

// --- Provider and recorder ------------------------------------------------------

void ProviderServers::set(uint32_t first, uint32_t second, uint32_t third)
{
    g_provider.servers[0] = first;
    g_provider.servers[1] = second;
    g_provider.servers[2] = third;
}

void ProviderServers::fail(bool fails)
{
    g_provider.fails = fails;
}

int ProviderServers::provide(uint32_t *first, uint32_t *second, uint32_t *third)
{
    *first = g_provider.servers[0];
    *second = g_provider.servers[1];
    *third = g_provider.servers[2];
    // The addresses are written even when failure is reported.
    return g_provider.fails ? -1 : 0;
}

namespace {

// Tells threads apart by kernel thread name, so it depends on the loop's thread being called
// exactly "inet_loop".
bool on_loop_thread()
{
    char name[17] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return strcmp(name, "inet_loop") == 0;
}

} // namespace

Recorder::~Recorder()
{
    // Covers names already stopped or freed as well, and ignores the results. mutex_ is not held,
    // so a callback running meanwhile can still get through add.
    for (const std::string &name : started_)
        dns_query_free(name.c_str(), on_ok, on_fail, this);
}

int Recorder::start(const char *name)
{
    if (name) {
        // The name is noted before the query starts, and the lock is dropped before the call: a
        // cached answer calls add on this same thread before dns_query_start returns, and would
        // deadlock on mutex_. A null name goes to the resolver but is not stored.
        std::lock_guard<std::mutex> lock(mutex_);
        started_.insert(name);
    }
    return dns_query_start(name, on_ok, on_fail, this);
}

void Recorder::on_ok(uint32_t addr, void *arg)
{
    static_cast<Recorder *>(arg)->add(Outcome{true, addr, {0}, on_loop_thread()});
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in FailCode's namespace.
void PrintTo(FailCode code, std::ostream *os)
{
    const char *name = dns_error_name(code.value);
    *os << (name ? name : "not a DNS_ERR code") << " (" << code.value << ")";
}

void Recorder::on_fail(void *arg, int code)
{
    static_cast<Recorder *>(arg)->add(Outcome{false, 0, {code}, on_loop_thread()});
}

void Recorder::add(const Outcome &outcome)
{
    std::lock_guard<std::mutex> lock(mutex_);
    outcomes_.push_back(outcome);
    // Notified with the lock held, so a waiter cannot return and destroy the recorder before this
    // call is done with it.
    changed_.notify_all();
}

std::vector<Outcome> Recorder::outcomes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return outcomes_;
}

size_t Recorder::size()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return outcomes_.size();
}

bool Recorder::wait_count(size_t count, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Outcomes that came in before the call count too, and more than count also satisfies it.
    // Returns false on timeout.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return outcomes_.size() >= count; });
}

// Runs during static initialisation, before the tests start. GoogleTest owns the environment and
// deletes it.
const auto *const g_cleanup = ::testing::AddGlobalTestEnvironment(new testkit::RemoveWakeupFiles);

void start_process_resolver()
{
    static std::once_flag once;
    // A failed assertion only leaves the lambda; call_once still counts it as done, so later calls
    // do not retry.
    std::call_once(once, [] {
        ASSERT_EQ(inet_init(0), 0);
        // Detached because the loop serves the whole process and is never joined.
        std::thread([] { inet_start_loop(); }).detach();
        ASSERT_EQ(dns_list_init(), 0);
        // These must match kPrimaryHost and kFallbackHost, which tests use to bind the servers
        // behind them.
        ASSERT_EQ(dns_set_default_servers("127.0.0.10", "127.0.0.11"), 0);
        register_get_dns_server_handle(ProviderServers::provide);
    });
}

} // namespace dnstest
