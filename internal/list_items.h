/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
// Typed iteration over the intrusive lists of corekit/list: the records
// themselves, not their links. Header-only, shared by the C++ inside corekit
// and busline; never installed.
//
//     for (dms_neighbor *neighbor : CK_LIST_ITEMS(&handler->neighbors, dms_neighbor, node))
//         ...
//
// The next link is read before the body runs, so the body may unlink (and
// free) the record it is given; it must not unlink the one after it, so a
// walk that lets go of the list's lock in its body needs a plain loop.
#pragma once

#include <stddef.h>

#include "corekit/list/list.h"

namespace corekit {

// The records of type T on the list at head, linked through the list_head at
// byte Offset of T.
template <typename T, size_t Offset>
class ListItems {
public:
    explicit ListItems(list_head *head) : head_(head) {}

    class Iterator {
    public:
        Iterator(list_head *pos) : pos_(pos), next_(pos->next) {}
        T *operator*() const { return reinterpret_cast<T *>(reinterpret_cast<char *>(pos_) - Offset); }
        Iterator &operator++()
        {
            pos_ = next_;
            next_ = pos_->next;
            return *this;
        }
        bool operator!=(const Iterator &other) const { return pos_ != other.pos_; }

    private:
        list_head *pos_;
        list_head *next_;
    };

    Iterator begin() const { return Iterator(head_->next); }
    Iterator end() const { return Iterator(head_); }

private:
    list_head *head_;
};

} // namespace corekit

// The records of type `type` on the list at `head`, linked through `member`.
#define CK_LIST_ITEMS(head, type, member) (corekit::ListItems<type, offsetof(type, member)>(head))
