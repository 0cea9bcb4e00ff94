// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Intrusive list operations. Exported as real functions (never inline-only)
// so that libbusline runs exactly this code.
#include "corekit/list/list.h"

namespace {

list_head *const kPoisonNext = static_cast<list_head *>(LIST_POISON1);
list_head *const kPoisonPrev = static_cast<list_head *>(LIST_POISON2);

// prev and next must be neighbours; in an empty list both are the head itself.
void link_between(list_head *entry, list_head *prev, list_head *next)
{
    next->prev = entry;
    entry->next = next;
    entry->prev = prev;
    prev->next = entry;
}

// Makes the neighbours of entry point to each other; entry is untouched.
void unlink(list_head *entry)
{
    entry->next->prev = entry->prev;
    entry->prev->next = entry->next;
}

// list must not be empty: its head would otherwise count as first and last and be linked into the
// target.
void splice_between(const list_head *list, list_head *prev, list_head *next)
{
    list_head *first = list->next;
    list_head *last = list->prev;

    first->prev = prev;
    prev->next = first;
    last->next = next;
    next->prev = last;
}

} // namespace

extern "C" {

void INIT_LIST_HEAD(list_head *list)
{
    list->next = list;
    list->prev = list;
}

void list_add(list_head *entry, list_head *head)
{
    // Inserting behind the head gives stack order: adding 1, 2, 3 walks as 3, 2, 1.
    link_between(entry, head, head->next);
}

void list_add_tail(list_head *entry, list_head *head)
{
    link_between(entry, head->prev, head);
}

void list_del(list_head *entry)
{
    unlink(entry);
    entry->next = kPoisonNext;
    entry->prev = kPoisonPrev;
}

void list_replace(list_head *old, list_head *new_entry)
{
    new_entry->next = old->next;
    new_entry->next->prev = new_entry;
    // old->prev must be read after the write above. When old is an empty head, that write has just
    // set it to new_entry, so new_entry ends up linked to itself, an empty list too.
    new_entry->prev = old->prev;
    new_entry->prev->next = new_entry;
}

void list_replace_init(list_head *old, list_head *new_entry)
{
    list_replace(old, new_entry);
    INIT_LIST_HEAD(old);
}

void list_del_init(list_head *entry)
{
    unlink(entry);
    INIT_LIST_HEAD(entry);
}

void list_move(list_head *entry, list_head *head)
{
    unlink(entry);
    list_add(entry, head);
}

void list_move_tail(list_head *entry, list_head *head)
{
    unlink(entry);
    list_add_tail(entry, head);
}

int list_is_last(const list_head *entry, const list_head *head)
{
    return entry->next == head;
}

int list_empty(const list_head *head)
{
    return head->next == head;
}

int list_empty_careful(const list_head *head)
{
    const list_head *next = head->next;
    // Both directions must lead back to head, so a removal that has updated only one of them does
    // not count as empty yet.
    return next == head && next == head->prev;
}

void list_rotate_left(list_head *head)
{
    if (list_empty(head))
        return;
    // The first entry becomes the last: 1, 2, 3 turns into 2, 3, 1.
    list_move_tail(head->next, head);
}

int list_is_singular(const list_head *head)
{
    return !list_empty(head) && head->next == head->prev;
}

// Moves the entries from the first through entry into list, overwriting its old links: cutting 1,
// 2, 3, 4 at 2 leaves 1, 2 in list and 3, 4 in head. entry must belong to head or be head itself.
void list_cut_position(list_head *list, list_head *head, list_head *entry)
{
    // list is left untouched here, not emptied.
    if (list_empty(head))
        return;
    if (list_is_singular(head) && head->next != entry && head != entry)
        return;
    if (entry == head) {
        INIT_LIST_HEAD(list);
        return;
    }

    // Saved before entry->next is redirected to list. If entry was the last one, this is head, and
    // the final two writes leave head empty.
    list_head *new_first = entry->next;
    list->next = head->next;
    list->next->prev = list;
    list->prev = entry;
    entry->next = list;
    head->next = new_first;
    new_first->prev = head;
}

// The head of list keeps its old links into the moved entries, so it needs INIT_LIST_HEAD before
// reuse; list_splice_init does that itself.
void list_splice(const list_head *list, list_head *head)
{
    if (!list_empty(list))
        splice_between(list, head, head->next);
}

void list_splice_tail(list_head *list, list_head *head)
{
    if (!list_empty(list))
        splice_between(list, head->prev, head);
}

void list_splice_init(list_head *list, list_head *head)
{
    if (list_empty(list))
        return;
    splice_between(list, head, head->next);
    INIT_LIST_HEAD(list);
}

void list_splice_tail_init(list_head *list, list_head *head)
{
    if (list_empty(list))
        return;
    splice_between(list, head->prev, head);
    INIT_LIST_HEAD(list);
}

void INIT_HLIST_NODE(hlist_node *node)
{
    node->next = nullptr;
    node->pprev = nullptr;
}

int hlist_unhashed(const hlist_node *node)
{
    return node->pprev == nullptr;
}

int hlist_empty(const hlist_head *head)
{
    return head->first == nullptr;
}

// pprev addresses the pointer that leads to node, either the head's first or the predecessor's
// next, so removal needs neither the head nor a special case for the first entry.
static void hlist_unlink(hlist_node *node)
{
    hlist_node *next = node->next;
    hlist_node **pprev = node->pprev;

    *pprev = next;
    if (next)
        next->pprev = pprev;
}

void hlist_del(hlist_node *node)
{
    // The poisoned pprev is not null, so hlist_unhashed still returns 0 for the node afterwards.
    hlist_unlink(node);
    node->next = static_cast<hlist_node *>(LIST_POISON1);
    node->pprev = static_cast<hlist_node **>(LIST_POISON2);
}

void hlist_del_init(hlist_node *node)
{
    // A null pprev cannot be written through; this check makes a second call on the same node
    // harmless.
    if (hlist_unhashed(node))
        return;
    hlist_unlink(node);
    INIT_HLIST_NODE(node);
}

void hlist_add_head(hlist_node *node, hlist_head *head)
{
    hlist_node *first = head->first;

    node->next = first;
    if (first)
        first->pprev = &node->next;
    head->first = node;
    node->pprev = &head->first;
}

void hlist_add_before(hlist_node *node, hlist_node *next)
{
    node->pprev = next->pprev;
    node->next = next;
    next->pprev = &node->next;
    *node->pprev = node;
}

// Here next is the new entry and node the one already linked, the reverse of hlist_add_before.
void hlist_add_after(hlist_node *node, hlist_node *next)
{
    next->next = node->next;
    node->next = next;
    next->pprev = &node->next;
    if (next->next)
        next->next->pprev = &next->next;
}

void hlist_add_fake(hlist_node *node)
{
    // Pointing pprev at the node's own next makes it look hashed, and hlist_del_init then writes
    // only within the node, with no list involved.
    node->pprev = &node->next;
}

void hlist_move_list(hlist_head *old, hlist_head *new_head)
{
    new_head->first = old->first;
    // The first entry's pprev still addresses the old head; without this, deleting that entry
    // would update the wrong list.
    if (new_head->first)
        new_head->first->pprev = &new_head->first;
    old->first = nullptr;
}

} // extern "C"
