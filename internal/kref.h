/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// A count of the users of a record, in the manner of the kernel's kref, for
// a record that may be let go of while someone still works with it (a
// callback running without the lock, packets going out without it): init
// gives the maker the first reference, each further user gets one, and the
// put that drops the last one runs the release. Header-only, shared by the
// C++ inside corekit and busline; never installed.
//
//     entry->refs.get();   // still under the lock that found the entry
//     ...                  // the lock let go and taken again
//     entry->refs.put([entry] { free(entry); });
//
// get and put are atomic, so the last put may come from any thread; the
// release runs once, on that thread, under whatever locks it holds. A get
// needs a reference already held, or the lock under which the record was
// found: after the release there is nothing left to get.
#pragma once

#include <stdint.h>

namespace corekit {

// No constructor: records live in zeroed heap blocks (calloc), so their
// maker calls init, as with the kernel's kref_init.
class Kref {
public:
    void init() { __atomic_store_n(&count_, 1u, __ATOMIC_RELAXED); }

    void get() { __atomic_add_fetch(&count_, 1u, __ATOMIC_RELAXED); }

    // Drops a reference; the last one runs release() and returns true.
    // Acquire and release order: whatever the other users wrote before
    // their puts is seen by the release.
    template <typename Release>
    bool put(Release release)
    {
        if (__atomic_sub_fetch(&count_, 1u, __ATOMIC_ACQ_REL) != 0)
            return false;
        release();
        return true;
    }

private:
    // 32 bits, for the atomic builtins every target has: on ARMv5 they are
    // calls into libgcc (the kernel's helpers), never into libatomic. Builtins
    // rather than <atomic>, which pulls the C++ library's locale headers
    // into the libraries.
    uint32_t count_;
};

} // namespace corekit
