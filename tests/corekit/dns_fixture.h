/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// DNS servers of the test's own on 127.0.0.x:53, each answering queries by
// a script, and helpers shared by the resolver tests: reply building,
// a provider the test steers, and a recorder of callbacks.
#pragma once

#include "corekit/dns/dns.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace dnstest {

// 127.0.0.host in network byte order.
uint32_t loopback(int host);
// An IPv4 text in network byte order.
uint32_t ip(const char *text);

// --- Replies -----------------------------------------------------------------

struct Query {
    uint32_t server = 0; // where it was sent
    uint32_t client_addr = 0;
    uint16_t client_port = 0; // network byte order
    uint16_t id = 0;
    uint16_t flags = 0;
    std::string qname; // dotted, as decoded from the question
    std::vector<uint8_t> bytes;
};

// Builds a reply to a query: header with the query's ID (unless replaced),
// its question, then the records added.
class Reply {
public:
    explicit Reply(const Query &query, uint16_t rcode = 0);
    Reply &id(uint16_t value);
    Reply &flags(uint16_t value);
    // An A record whose owner is a pointer to the question's name.
    Reply &a(uint32_t addr);
    // A record of any type, owner given in wire form.
    Reply &record(const std::vector<uint8_t> &owner, uint16_t type, const std::vector<uint8_t> &rdata,
                  int rdlength = -1);
    Reply &ancount(uint16_t value);
    std::vector<uint8_t> bytes() const;

private:
    std::vector<uint8_t> bytes_;
    uint16_t answers_ = 0;
    int forced_ancount_ = -1;
};

// A name in DNS wire form ("a.b" -> 01 61 01 62 00).
std::vector<uint8_t> wire_name(const std::string &dotted);
// A compression pointer to offset.
std::vector<uint8_t> pointer_to(uint16_t offset);
// The 12-byte header of a query or reply.
std::vector<uint8_t> header(uint16_t id, uint16_t flags, uint16_t qd, uint16_t an);

// --- Servers -----------------------------------------------------------------

struct Datagram {
    std::vector<uint8_t> bytes;
    uint32_t from_addr = 0;  // 0: the server's own address
    uint16_t from_port = 53; // host byte order
    int delay_ms = 0;        // after the previous datagram of this answer
};
using Script = std::function<std::vector<Datagram>(const Query &)>;

class ScriptedServers {
public:
    // Binds 127.0.0.host:53 for each host; servers are silent until given
    // a script.
    explicit ScriptedServers(const std::vector<int> &hosts);
    ~ScriptedServers();
    ScriptedServers(const ScriptedServers &) = delete;
    ScriptedServers &operator=(const ScriptedServers &) = delete;

    void set_script(int host, Script script);
    void set_script_all(const Script &script);

    std::vector<Query> queries();
    std::vector<Query> queries_for(const std::string &qname);
    // Waits until count queries for qname have arrived.
    bool wait_queries(const std::string &qname, size_t count, int timeout_ms = 3000);

private:
    void serve();
    void answer(const Query &query, const std::vector<Datagram> &datagrams);
    int socket_for(uint32_t addr, uint16_t port);

    std::map<uint32_t, int> listening_; // server address -> socket
    std::map<uint64_t, int> senders_;   // (addr, port) -> socket for other sources
    std::map<uint32_t, Script> scripts_;
    std::vector<Query> queries_;
    std::mutex mutex_;
    int stop_pipe_[2] = {-1, -1};
    std::thread thread_;
};

// Scripts for the usual answers.
Script answer_with(const std::vector<uint32_t> &addrs);
Script answer_rcode(uint16_t rcode);

// --- The provider and the recorder ------------------------------------------

// The provider hands out what the test set; fails when told to.
struct ProviderServers {
    static void set(uint32_t first, uint32_t second = 0, uint32_t third = 0);
    static void fail(bool fails);
    static int provide(uint32_t *first, uint32_t *second, uint32_t *third);
};

// A failure callback's code; a failed expectation prints it by name
// ("DNS_ERR_TIMEOUT (1006)").
struct FailCode {
    int value;
    friend bool operator==(FailCode code, int value) { return code.value == value; }
};
void PrintTo(FailCode code, std::ostream *os);

struct Outcome {
    bool ok;
    uint32_t ip;
    FailCode code; // 0 for a success
    bool on_loop_thread;
};

// Pass a recorder as the user value: its callbacks note every outcome.
// Going out of scope, it frees the entries it started, so no attempt calls
// back into a recorder that is gone.
class Recorder {
public:
    Recorder() = default;
    ~Recorder();
    Recorder(const Recorder &) = delete;
    Recorder &operator=(const Recorder &) = delete;

    static void on_ok(uint32_t ip, void *arg);
    static void on_fail(void *arg, int code);

    int start(const char *name);
    int stop(const char *name) { return dns_query_stop(name, on_ok, on_fail, this); }
    int free(const char *name) { return dns_query_free(name, on_ok, on_fail, this); }

    std::vector<Outcome> outcomes();
    size_t size();
    bool wait_count(size_t count, int timeout_ms = 3000);

private:
    void add(const Outcome &outcome);
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Outcome> outcomes_;
    std::set<std::string> started_;
};

// Starts the process-wide loop in a thread and the resolver, with the
// built-in servers on 127.0.0.10 and 127.0.0.11, once per process.
void start_process_resolver();
constexpr int kPrimaryHost = 10;
constexpr int kFallbackHost = 11;

} // namespace dnstest
