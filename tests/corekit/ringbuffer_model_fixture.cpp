// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
#include "ringbuffer_model_fixture.h"

#include <stdio.h>
#include <time.h>

#include <algorithm>

namespace ringmodel {

namespace {

// Callbacks log their id and the arg of their registration.
std::vector<int> g_calls;

// Each Id makes a separate function, which matters because the ring tells registrations apart by
// function. The logged number has the same form as the model's tags, so the two call lists compare
// directly.
template <int Id>
void logging_cb(void *arg)
{
    g_calls.push_back(Id * 1000 + static_cast<int>(reinterpret_cast<intptr_t>(arg)));
}

constexpr ringbuffer_cb_t kCallbacks[] = {logging_cb<1>, logging_cb<2>, logging_cb<3>};

// Both values are printed as long, real first; text beyond the buffer is cut off.
std::string describe(const char *what, long real, long model)
{
    char text[160];
    snprintf(text, sizeof text, "%s: real %ld, model %ld", what, real, model);
    return text;
}

} // namespace

// Readers go first, so that destroyed rings still draining get their last detach and the live ring
// is released at once by its destroy.
Harness::~Harness()
{
    for (Reader &r : readers_) {
        if (r.ring != nullptr)
            op_detach(r);
    }
    destroy_live();
}

// Input that runs out reads as 0, so a step begun on the last bytes can still finish, and the same
// bytes always choose the same operations.
uint8_t Harness::next_byte()
{
    if (left_ == 0)
        return 0;
    left_--;
    return *data_++;
}

// Mostly sizes that fit, now and then 0, the whole area or one byte more.
uint32_t Harness::pick_size(uint32_t area)
{
    switch (next_byte() % 10) {
    case 0:
        return 0;
    case 1:
        return area;
    case 2:
        return area + 1;
    case 3:
        return 1 + next_byte() % area;
    default:
        // For an area of 96 this gives 1 to 32. Below 3 bytes the division yields 0, and max keeps
        // the modulus from being 0.
        return 1 + next_byte() % std::max(1u, area / 3);
    }
}

// Records the message and returns false, so that a check can report and leave in one statement.
bool Harness::fail(const std::string &what)
{
    char where[48];
    snprintf(where, sizeof where, "step %zu: ", step_no_);
    failure_ = where + what;
    return false;
}

// Turns the bytes into operations on the real ring and the model, and returns the first
// difference, or an empty string once the input is used up. A live ring left by an earlier call is
// used again. The state is compared after each step, so a difference shows at the step that caused
// it.
std::string Harness::run(const uint8_t *data, size_t size)
{
    data_ = data;
    left_ = size;
    failure_.clear();
    if (live_ == nullptr && !create_ring())
        return failure_;
    while (left_ > 0) {
        step_no_++;
        if (!step() || !same_state())
            return failure_;
    }
    return "";
}

bool Harness::create_ring()
{
    const uint8_t shape = next_byte();
    // A shape divisible by 4 spends another byte on a count from 1 to 64; the others give small
    // counts, such as 1 + 5 = 6 for shape 5. Few slots make reuse of slots frequent.
    const uint16_t count = static_cast<uint16_t>(shape % 4 == 0 ? 1 + next_byte() % 64 : 1 + shape % 8);
    const uint32_t size = 1 + next_byte() % 96;
    ringbuffer_t *rb = ringbuffer_create(key_, static_cast<int32_t>(size), count);
    if (rb == nullptr)
        return fail("create refused");
    // Readers and live_ keep plain pointers to a Ring, so each one is allocated on its own and
    // does not move when the vector grows.
    rings_.push_back(std::unique_ptr<Ring>(new Ring{rb, Model(size, count)}));
    live_ = rings_.back().get();
    // A reservation belongs to the ring it was made on and must not be committed to the new one.
    open_ = false;
    return true;
}

// Drops the entry once the ring is destroyed and has no readers. From then on its rb must not be
// read, and same_state reads the rb of each entry in rings_. The caller's pointer is dangling
// afterwards if the entry went.
void Harness::forget_if_released(Ring *ring)
{
    if (!ring->destroyed || ring->readers != 0)
        return;
    rings_.erase(std::find_if(rings_.begin(), rings_.end(), [ring](const auto &p) { return p.get() == ring; }));
}

void Harness::destroy_live()
{
    if (live_ == nullptr)
        return;
    Ring *ring = live_;
    live_ = nullptr;
    ringbuffer_destroy(ring->rb);
    ring->model.destroy();
    ring->destroyed = true;
    // A second destroy of a buffer still draining does nothing.
    if (ring->readers != 0)
        ringbuffer_destroy(ring->rb);
    // Has to come last, since it may delete the Ring that the lines above still use.
    forget_if_released(ring);
}

bool Harness::step()
{
    // The reader is chosen before the operation, even for operations without one, so every step
    // starts with the same two bytes.
    Reader &r = readers_[next_byte() % 4];
    switch (next_byte() % 16) {
    case 0:
    case 1:
        return op_reserve();
    case 2:
    case 3:
        return op_commit();
    case 4:
        // A refusal both sides agree on also returns true, so the commit may then act on an
        // earlier reservation that is still open.
        return op_reserve() && op_commit();
    case 5:
        return op_attach(r);
    case 6:
        return op_detach(r);
    case 7:
    case 8:
        return op_get(r, 0);
    case 9:
    case 10:
        return op_get(r, 1);
    case 11:
        return op_get(r, 2 + next_byte() % 2);
    case 12:
    case 13:
        return op_put(r);
    case 14:
        return next_byte() % 2 ? op_callbacks() : op_retime();
    default:
        // Recreates the ring for one byte value in four, which lets most rings live long enough to
        // fill and wrap.
        return next_byte() % 4 ? op_reserve() : op_recreate();
    }
}

bool Harness::op_reserve()
{
    if (live_ == nullptr)
        return true;
    const uint32_t want = pick_size(live_->model.size());
    ringbuffer_buffer_t out{};
    const int real = ringbuffer_get_empty_buffer(live_->rb, want, &out);
    uint32_t offset = 0;
    const int model = live_->model.reserve(want, &offset);
    if (real != model)
        return fail(describe("reserve result", real, model));
    // Counts refusals of sizes that would fit an unheld area, that is, those caused by held units.
    if (real == RINGBUFFER_ERR_NO_SPACE && want <= live_->model.size())
        blocked_++;
    if (real != 0)
        return true;
    if (out.offset != offset || out.size != want || out.data != live_->rb->data + offset)
        return fail(describe("reserved offset", out.offset, offset));
    // Kept only after a success; a refused reservation leaves the previous one open here just as
    // in the model.
    reservation_ = out;
    open_ = true;
    return true;
}

// Commits the last reservation, now and then with a length or offset that
// the buffer must refuse.
bool Harness::op_commit()
{
    if (live_ == nullptr || !open_)
        return true;
    ringbuffer_buffer_t buf = reservation_;
    switch (next_byte() % 8) {
    case 0:
        buf.offset++;
        break;
    case 1:
        buf.size++;
        break;
    case 2:
    case 3:
        // Any length from 0 to the full reservation, which both sides must accept.
        buf.size = next_byte() % (reservation_.size + 1);
        break;
    default:
        break;
    }
    ringbuffer_t *rb = live_->rb;
    const uint16_t old_latest = rb->latest;
    const uint32_t old_seq = rb->slots[old_latest].seq;
    g_calls.clear();
    const int32_t before = static_cast<int32_t>(time(nullptr));
    ringbuffer_push_unit(rb, &buf);
    const int32_t after = static_cast<int32_t>(time(nullptr));
    const std::vector<int> real_calls = g_calls;
    // Whether the commit was taken is read from the ring itself. With a single slot latest stays 0
    // and only the sequence number shows it.
    const bool real_taken = rb->latest != old_latest || rb->slots[rb->latest].seq != old_seq;
    const int32_t stamp = rb->slots[rb->latest].time;
    std::vector<int> model_calls;
    // The model takes over the real stamp, so a clock tick between the two calls cannot make them
    // differ; the stamp itself is checked against the clock readings below.
    const bool model_taken = live_->model.commit(buf.offset, buf.size, stamp, &model_calls);
    if (real_taken != model_taken)
        return fail(describe("commit taken", real_taken, model_taken));
    if (real_taken && (stamp < before || stamp > after))
        return fail(describe("commit time", stamp, before));
    if (real_calls != model_calls)
        return fail(describe("push callbacks run", long(real_calls.size()), long(model_calls.size())));
    if (real_taken) {
        commits_++;
        open_ = false;
    }
    return true;
}

bool Harness::op_attach(Reader &r)
{
    if (r.ring != nullptr)
        return true;
    const int real = ringbuffer_attach(key_, &r.real);
    // A key must lead to the live ring only, never to a destroyed one that is still draining.
    const int model = live_ != nullptr ? 0 : -1;
    if (real != model)
        return fail(describe("attach", real, model));
    if (real != 0)
        return true;
    if (r.real.rb != live_->rb || r.real.seq != 0 || r.real.index != 0)
        return fail("attach filled the reader wrongly");
    r.ring = live_;
    r.cursor = Cursor{};
    r.held.clear();
    // This count decides when a destroyed ring's entry may go, so it must change with each
    // successful attach and detach.
    live_->readers++;
    return true;
}

bool Harness::op_detach(Reader &r)
{
    if (r.ring == nullptr)
        return true;
    Ring *ring = r.ring;
    ringbuffer_detach(&r.real);
    if (r.real.rb != ring->rb)
        return fail("detach changed the reader's buffer");
    r.ring = nullptr;
    // The units are forgotten, not put. The model has no detach, so while the ring exists
    // same_state expects their holds to remain in the slots.
    r.held.clear();
    ring->readers--;
    forget_if_released(ring);
    return true;
}

bool Harness::op_get(Reader &r, int kind)
{
    if (r.ring == nullptr)
        return true;
    Ring &ring = *r.ring;
    ringbuffer_unit_t got{};
    Unit want;
    std::vector<int> model_calls;
    int real = 0;
    int model = 0;
    const char *what = "";
    g_calls.clear();
    switch (kind) {
    case 0:
        what = "get latest";
        real = ringbuffer_get_latest_unit(&r.real, &got);
        model = ring.model.get_latest(&r.cursor, &want, &model_calls);
        break;
    case 1:
        what = "get next";
        real = ringbuffer_get_next_unit(&r.real, &got);
        model = ring.model.get_next(&r.cursor, &want);
        break;
    case 2:
        what = "get current";
        real = ringbuffer_get_current_unit(&r.real, &got);
        model = ring.model.get_current(r.cursor, &want);
        break;
    default: {
        what = "get by time";
        // Asks for 998 to 1007, while op_retime sets 1000 to 1005, so exact hits, ties and times
        // outside the range on both sides all occur.
        const int32_t t = 998 + next_byte() % 10;
        real = ringbuffer_get_unit_by_time(&r.real, &got, t);
        model = ring.model.get_by_time(t, &want);
        break;
    }
    }
    if (real != model)
        return fail(describe(what, real, model));
    // Only "get latest" fills model_calls, so for the other kinds this checks that no callback
    // ran.
    if (g_calls != model_calls)
        return fail(describe("latest callbacks run", long(g_calls.size()), long(model_calls.size())));
    if (real == RINGBUFFER_ERR_UNIT_LOST)
        lost_units_++;
    if (real != 0)
        return true;
    if (!same_unit(ring, got, want, what))
        return false;
    // Remembered so that op_put can later return a hold this reader really took.
    r.held.push_back(got);
    return true;
}

bool Harness::op_put(Reader &r)
{
    if (r.ring == nullptr)
        return true;
    Ring &ring = *r.ring;
    ringbuffer_unit_t unit{};
    const uint8_t how = next_byte();
    if (how % 4 != 0 && !r.held.empty()) {
        const size_t k = next_byte() % r.held.size();
        unit = r.held[k];
        r.held.erase(r.held.begin() + static_cast<long>(k));
    } else {
        // A put of no unit this reader got: any slot, or one past the last.
        unit.index = static_cast<uint16_t>(next_byte() % (ring.model.slots().size() + 1));
    }
    // A put for a slot this reader does not hold may lower a hold taken by another reader; both
    // sides must count it alike.
    const int real = ringbuffer_put_unit(&r.real, &unit);
    const int model = ring.model.put(unit.index);
    if (real != model)
        return fail(describe("put", real, model));
    return true;
}

bool Harness::op_callbacks()
{
    if (live_ == nullptr)
        return true;
    // One byte picks the whole operation: bit 0 the list, bit 1 register or unregister, the rest
    // the id. 11 has both bits set and 11 >> 2 = 2, so it registers id 3 on the push list.
    const uint8_t b = next_byte();
    const bool push = b & 1;
    const int id = 1 + (b >> 2) % 3;
    const int arg = next_byte() % 7;
    ringbuffer_cb_t cb = kCallbacks[id - 1];
    int real = 0;
    int model = 0;
    if (b & 2) {
        void *word = reinterpret_cast<void *>(static_cast<intptr_t>(arg));
        real = push ? ringbuffer_register_push_cb(live_->rb, cb, word)
                    : ringbuffer_register_latest_cb(live_->rb, cb, word);
        model = live_->model.register_cb(push, id, arg);
    } else {
        real = push ? ringbuffer_unregister_push_cb(live_->rb, cb) : ringbuffer_unregister_latest_cb(live_->rb, cb);
        model = live_->model.unregister_cb(push, id);
    }
    if (real != model)
        return fail(describe("callback registration", real, model));
    return true;
}

// Gives a unit another commit time, as if it had been committed in another
// second, so that selection by time meets distances and ties; or moves the
// newest sequence number to just before the wrap.
bool Harness::op_retime()
{
    if (live_ == nullptr)
        return true;
    if (next_byte() % 8 == 0) {
        const uint16_t newest = live_->rb->latest;
        // The next commit gets RINGBUFFER_SEQ_MODULUS - 1 and the one after it 0. Real slot and
        // model slot are changed together, or same_state would report the edit itself.
        live_->rb->slots[newest].seq = RINGBUFFER_SEQ_MODULUS - 2;
        live_->model.slots()[newest].seq = RINGBUFFER_SEQ_MODULUS - 2;
        return true;
    }
    const uint16_t i = static_cast<uint16_t>(next_byte() % live_->model.slots().size());
    const int32_t t = 1000 + next_byte() % 6;
    live_->rb->slots[i].time = t;
    live_->model.slots()[i].time = t;
    return true;
}

bool Harness::op_recreate()
{
    if (live_ != nullptr && ringbuffer_create(key_, 8, 2) != nullptr)
        return fail("a second buffer under a live key");
    // A ring that still has readers stays in rings_ and is checked along with its successor.
    destroy_live();
    return create_ring();
}

bool Harness::same_unit(const Ring &ring, const ringbuffer_unit_t &real, const Unit &model, const char *what)
{
    if (real.index != model.index)
        return fail(describe(what, real.index, model.index));
    // The message shows the two offsets even when it is the length or the time that differs.
    if (real.data != ring.rb->data + model.offset || real.len != model.len || real.time != model.time)
        return fail(describe(what, long(real.data - ring.rb->data), long(model.offset)));
    return true;
}

bool Harness::same_state()
{
    // Draining rings are compared too, because their readers can still put units.
    for (const auto &ring : rings_) {
        const ringbuffer_t *rb = ring->rb;
        if (rb->latest != ring->model.latest())
            return fail(describe("latest", rb->latest, ring->model.latest()));
        const std::vector<Slot> &slots = ring->model.slots();
        for (size_t i = 0; i < slots.size(); i++) {
            const ringbuffer_slot_t &a = rb->slots[i];
            const Slot &b = slots[i];
            // The message gives the slot's index as both values, not the field that differs.
            if (a.valid != b.valid || a.holds != b.holds || a.offset != b.offset || a.len != b.len || a.seq != b.seq ||
                a.time != b.time)
                return fail(describe("slot", long(i), long(i)));
        }
    }
    for (const Reader &r : readers_) {
        // Also catches a refused get that moved the real cursor, since the model moves its own
        // only on success.
        if (r.ring != nullptr && (r.real.seq != r.cursor.seq || r.real.index != r.cursor.index))
            return fail(describe("cursor", r.real.seq, r.cursor.seq));
    }
    return true;
}

} // namespace ringmodel
