/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Drives real ring buffers and their reference models side by side through
// a sequence of operations decoded from bytes (a seeded random stream in the
// model test, the fuzzer's input in the fuzz target): reservations, commits,
// attaches, the four gets, puts, detaches, callback registrations, destroys
// and re-creations under the same key. After every operation the results,
// the units handed out (pointers included), the cursors and every slot must
// agree.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "ringbuffer_model.h"

namespace ringmodel {

class Harness {
public:
    explicit Harness(int32_t key) : key_(key) {}
    ~Harness();
    Harness(const Harness &) = delete;
    Harness &operator=(const Harness &) = delete;

    // Runs the operations; returns "" or a description of the first
    // disagreement (and stops there).
    std::string run(const uint8_t *data, size_t size);

    // Operations run so far, for the test's own checks of coverage.
    size_t commits() const { return commits_; }
    size_t lost_units() const { return lost_units_; }
    size_t blocked_reservations() const { return blocked_; }

private:
    struct Ring {
        ringbuffer_t *rb;
        Model model;
        bool destroyed = false;
        int readers = 0;
    };
    struct Reader {
        ringbuffer_reader_t real{};
        Cursor cursor;
        Ring *ring = nullptr;
        std::vector<ringbuffer_unit_t> held;
    };

    uint8_t next_byte();
    uint32_t pick_size(uint32_t area);
    bool step();
    bool create_ring();
    void destroy_live();
    void forget_if_released(Ring *ring);

    bool op_reserve();
    bool op_commit();
    bool op_attach(Reader &r);
    bool op_detach(Reader &r);
    bool op_get(Reader &r, int kind);
    bool op_put(Reader &r);
    bool op_callbacks();
    bool op_retime();
    bool op_recreate();

    bool same_unit(const Ring &ring, const ringbuffer_unit_t &real, const Unit &model, const char *what);
    bool same_state();
    bool fail(const std::string &what);

    int32_t key_;
    const uint8_t *data_ = nullptr;
    size_t left_ = 0;
    size_t step_no_ = 0;
    std::string failure_;
    std::vector<std::unique_ptr<Ring>> rings_;
    Ring *live_ = nullptr;
    bool open_ = false;
    ringbuffer_buffer_t reservation_{};
    Reader readers_[4];
    size_t commits_ = 0;
    size_t lost_units_ = 0;
    size_t blocked_ = 0;
};

} // namespace ringmodel
