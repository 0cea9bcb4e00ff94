// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Pointer effects of the intrusive list operations.
#include "corekit/list/list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The link sits behind value, so it has a non-zero offset in Item. list_entry has to subtract that
// offset; a plain cast of the link pointer would read the wrong value.
struct Item {
    int value;
    list_head link;
};

// Values of a list, front to back, checking both directions agree.
std::vector<int> values(list_head *head)
{
    std::vector<int> forward;
    for (list_head *pos = head->next; pos != head; pos = pos->next)
        forward.push_back(list_entry(pos, Item, link)->value);
    // The prev chain runs back to front. Inserting each value at the beginning turns it round, so
    // a sound list gives two equal vectors.
    std::vector<int> backward;
    for (list_head *pos = head->prev; pos != head; pos = pos->prev)
        backward.insert(backward.begin(), list_entry(pos, Item, link)->value);
    // An EXPECT, since gtest's ASSERT macros return without a value and can't be used in a
    // function that returns one.
    EXPECT_EQ(forward, backward) << "next and prev chains disagree";
    return forward;
}

// Item i holds the value i + 1, and only the first count items are linked. The rest stay as
// self-pointing spares for tests that need an entry from outside the list. With count 3, at(3) is
// a spare with the value 4. The count must not exceed 5, and since head and links point at each
// other, a copied Fixture would still point into the old one.
struct Fixture {
    list_head head;
    Item items[5];

    explicit Fixture(int count)
    {
        INIT_LIST_HEAD(&head);
        for (int i = 0; i < 5; ++i) {
            items[i].value = i + 1;
            INIT_LIST_HEAD(&items[i].link);
        }
        for (int i = 0; i < count; ++i)
            list_add_tail(&items[i].link, &head);
    }
    list_head *at(int i) { return &items[i].link; }
};

using Values = std::vector<int>;

TEST(ListHead, InitMakesAnEmptySelfPointingHead)
{
    list_head head;
    INIT_LIST_HEAD(&head);
    EXPECT_EQ(head.next, &head);
    EXPECT_EQ(head.prev, &head);
    EXPECT_EQ(list_empty(&head), 1);
    EXPECT_EQ(list_empty_careful(&head), 1);
    EXPECT_EQ(list_is_singular(&head), 0);
}

TEST(ListHead, AddPutsAtTheFrontAndAddTailAtTheBack)
{
    Fixture f(0);
    // Adding 1 and then 2 at the front gives 2 1, and adding 3 at the tail gives 2 1 3. One more
    // front insertion would go before the 2.
    list_add(f.at(0), &f.head);
    list_add(f.at(1), &f.head);
    list_add_tail(f.at(2), &f.head);
    EXPECT_EQ(values(&f.head), (Values{2, 1, 3}));
    EXPECT_EQ(list_is_last(f.at(2), &f.head), 1);
    EXPECT_EQ(list_is_last(f.at(1), &f.head), 0);
}

TEST(ListHead, DelLeavesRemovalMarkersAndDelInitASelfPointingEntry)
{
    Fixture f(3);
    list_del(f.at(1));
    EXPECT_EQ(values(&f.head), (Values{1, 3}));
    // The two markers differ, so a removal that wrote them the wrong way round would be noticed.
    // The entry can't be walked from here until it is initialised or added again.
    EXPECT_EQ(f.items[1].link.next, reinterpret_cast<list_head *>(0x00100100));
    EXPECT_EQ(f.items[1].link.prev, reinterpret_cast<list_head *>(0x00200200));

    list_del_init(f.at(0));
    EXPECT_EQ(values(&f.head), (Values{3}));
    EXPECT_EQ(f.items[0].link.next, f.at(0));
    EXPECT_EQ(f.items[0].link.prev, f.at(0));
    // Heads and entries share one type, so an entry that points at itself counts as an empty list.
    // That makes list_empty a test for "not linked" after list_del_init, but not after list_del.
    EXPECT_EQ(list_empty(f.at(0)), 1);
    EXPECT_EQ(list_is_singular(&f.head), 1);
}

TEST(ListHead, ReplaceTakesThePlaceAndLeavesOldPointersUnlessInit)
{
    Fixture f(3);
    // The old entry comes first, the new one second. The spare with the value 4 takes the place of
    // 2, between 1 and 3.
    list_replace(f.at(1), f.at(3));
    EXPECT_EQ(values(&f.head), (Values{1, 4, 3}));
    EXPECT_EQ(f.items[1].link.next, f.at(2)) << "old keeps its stale pointers";
    EXPECT_EQ(f.items[1].link.prev, f.at(0));

    // The entry put in above is now the old one. It gives way to the value 5 and, unlike after
    // list_replace, ends up pointing at itself.
    list_replace_init(f.at(3), f.at(4));
    EXPECT_EQ(values(&f.head), (Values{1, 5, 3}));
    EXPECT_EQ(list_empty(f.at(3)), 1);
}

// The entry field is a zero-based index, while expected lists values, so entry 3 is the item with
// the value 4.
struct MoveCase {
    const char *name;
    void (*op)(list_head *, list_head *);
    int entry;
    Values expected;
};

TEST(ListHead, MoveAndMoveTailWithinTheList)
{
    const MoveCase cases[] = {
        {"move last to front", list_move, 3, {4, 1, 2, 3}},
        {"move first to front", list_move, 0, {1, 2, 3, 4}},
        {"move_tail first to back", list_move_tail, 0, {2, 3, 4, 1}},
        {"move_tail middle to back", list_move_tail, 1, {1, 3, 4, 2}},
    };
    for (const auto &c : cases) {
        // Each case gets a fresh list 1 2 3 4, because the operation changes it. Moving the first
        // entry to the front must work too, although the entry is unlinked and put back in the
        // same place.
        Fixture f(4);
        c.op(f.at(c.entry), &f.head);
        EXPECT_EQ(values(&f.head), c.expected) << c.name;
    }
}

TEST(ListHead, MoveBetweenListsLeavesNoMarkers)
{
    Fixture f(3);
    list_head other;
    INIT_LIST_HEAD(&other);
    list_move(f.at(1), &other);
    EXPECT_EQ(values(&f.head), (Values{1, 3}));
    // Walking other follows the moved entry's own links. Had the removal markers stayed in them,
    // the walk would leave the list instead of returning to the head.
    EXPECT_EQ(values(&other), (Values{2}));
}

TEST(ListHead, RotateLeft)
{
    const struct {
        int count;
        // Rotation takes the first entry to the back, so 1 2 3 becomes 2 3 1. With no entry or
        // just one there is nothing to reorder.
        Values expected;
    } cases[] = {{0, {}}, {1, {1}}, {3, {2, 3, 1}}};
    for (const auto &c : cases) {
        Fixture f(c.count);
        list_rotate_left(&f.head);
        EXPECT_EQ(values(&f.head), c.expected) << c.count << " entries";
    }
}

TEST(ListHead, EmptyCarefulSeesAHalfUpdatedHead)
{
    Fixture f(1);
    // Only one of the head's two pointers is changed. list_empty still reports an empty list,
    // while list_empty_careful also takes prev into account and refuses. values() would fail here,
    // as the two directions now disagree.
    f.head.next = &f.head; // prev still points at the entry
    EXPECT_EQ(list_empty(&f.head), 1);
    EXPECT_EQ(list_empty_careful(&f.head), 0);
}

// The moved field holds what must end up on the new list and left what stays behind, both as
// values. When list_touched is false, moved is not compared.
struct CutCase {
    const char *name;
    int count;
    int entry; // -1: the head itself
    Values moved;
    Values left;
    bool list_touched;
};

TEST(ListHead, CutPosition)
{
    // A cut takes everything from the front up to and including the entry: cutting 1 2 3 4 at
    // index 1 gives 1 2 and 3 4. In the foreign entry case only item 0 is linked, so index 3 names
    // a spare that is on no list.
    const CutCase cases[] = {
        {"empty head list: nothing", 0, -1, {}, {}, false},
        {"one entry, foreign entry: nothing", 1, 3, {}, {1}, false},
        {"one entry, that entry: moved", 1, 0, {1}, {}, true},
        {"entry is head: list emptied, head unchanged", 3, -1, {}, {1, 2, 3}, true},
        {"cut after the first", 3, 0, {1}, {2, 3}, true},
        {"cut in the middle", 4, 1, {1, 2}, {3, 4}, true},
        {"cut at the last moves everything", 3, 2, {1, 2, 3}, {}, true},
    };
    for (const auto &c : cases) {
        Fixture f(c.count);
        // A sentinel that shows whether list was written.
        list_head list = {reinterpret_cast<list_head *>(0x1), reinterpret_cast<list_head *>(0x2)};
        list_head *entry = c.entry < 0 ? &f.head : f.at(c.entry);
        list_cut_position(&list, &f.head, entry);
        EXPECT_EQ(values(&f.head), c.left) << c.name;
        if (!c.list_touched) {
            EXPECT_EQ(list.next, reinterpret_cast<list_head *>(0x1)) << c.name;
            // The sentinel addresses are still in list and can't be followed, so the walk below
            // must be skipped.
            continue;
        }
        EXPECT_EQ(values(&list), c.moved) << c.name;
    }
}

struct SpliceCase {
    const char *name;
    void (*op)(list_head *, list_head *);
    bool at_tail;
    bool reinits;
};

// A function pointer has to match the type of op exactly, whereas an ordinary call lets the
// arguments convert. The wrapper makes that call.
void splice_const_adapter(list_head *list, list_head *head)
{
    list_splice(list, head);
}

TEST(ListHead, SplicesInsertInOrderInConstantSteps)
{
    const SpliceCase cases[] = {
        {"splice", splice_const_adapter, false, false},
        {"splice_tail", list_splice_tail, true, false},
        {"splice_init", list_splice_init, false, true},
        {"splice_tail_init", list_splice_tail_init, true, true},
    };
    for (const auto &c : cases) {
        list_head target, source;
        INIT_LIST_HEAD(&target);
        INIT_LIST_HEAD(&source);
        Item items[4] = {{1, {}}, {2, {}}, {10, {}}, {20, {}}};
        list_add_tail(&items[0].link, &target);
        list_add_tail(&items[1].link, &target);
        list_add_tail(&items[2].link, &source);
        list_add_tail(&items[3].link, &source);

        c.op(&source, &target);
        // Both groups keep their inner order; only the place differs. The source values 10 and 20
        // go before 1 and 2, or after them for the tail variants.
        const Values expected = c.at_tail ? Values{1, 2, 10, 20} : Values{10, 20, 1, 2};
        EXPECT_EQ(values(&target), expected) << c.name;
        if (c.reinits) {
            EXPECT_EQ(list_empty(&source), 1) << c.name;
        } else {
            // This head must not be passed to values(): its next leads into target's ring, which
            // never comes back to source, so the walk would not end.
            EXPECT_EQ(source.next, &items[2].link) << c.name << ": source head left stale";
        }

        // An empty source changes nothing at all, not even its own head.
        list_head empty;
        INIT_LIST_HEAD(&empty);
        c.op(&empty, &target);
        EXPECT_EQ(values(&target), expected) << c.name << " of an empty list";
        EXPECT_EQ(empty.next, &empty);
        EXPECT_EQ(empty.prev, &empty);
    }
}

// hlist ---------------------------------------------------------------------

struct Node {
    int value;
    // The pprev field holds the address of the pointer that leads to this node, either the head's
    // first or the next of the node before it.
    hlist_node link;
};

// Follows next until null and keeps the address of the link it just followed. For 2 1, node 2 must
// have pprev equal to &head->first and node 1 must have it equal to the address of node 2's next.
std::vector<int> bucket(const hlist_head *head)
{
    std::vector<int> out;
    hlist_node *const *expected_pprev = &head->first;
    for (hlist_node *pos = head->first; pos; pos = pos->next) {
        EXPECT_EQ(pos->pprev, expected_pprev) << "pprev does not point at the link to the node";
        out.push_back(list_entry(pos, Node, link)->value);
        expected_pprev = &pos->next;
    }
    return out;
}

TEST(HList, AddHeadBeforeAfter)
{
    hlist_head head = {nullptr};
    Node n[4] = {{1, {}}, {2, {}}, {3, {}}, {4, {}}};
    for (auto &x : n)
        INIT_HLIST_NODE(&x.link);
    EXPECT_EQ(hlist_empty(&head), 1);
    EXPECT_EQ(hlist_unhashed(&n[0].link), 1);

    hlist_add_head(&n[0].link, &head);
    EXPECT_EQ(n[0].link.next, nullptr);
    // The node is hashed although its next is null, as it is the only one. So next can't tell the
    // two states apart.
    EXPECT_EQ(hlist_unhashed(&n[0].link), 0);
    hlist_add_head(&n[1].link, &head);
    EXPECT_EQ(bucket(&head), (Values{2, 1}));

    hlist_add_before(&n[2].link, &n[1].link); // before the first node
    EXPECT_EQ(bucket(&head), (Values{3, 2, 1}));
    // The argument order differs between the two calls: hlist_add_before takes the new node first,
    // hlist_add_after takes it second.
    hlist_add_after(&n[2].link, &n[3].link); // in the middle
    EXPECT_EQ(bucket(&head), (Values{3, 4, 2, 1}));
}

TEST(HList, DelMarksAndDelInitResets)
{
    hlist_head head = {nullptr};
    Node n[3] = {{1, {}}, {2, {}}, {3, {}}};
    for (auto &x : n)
        hlist_add_head(&x.link, &head); // 3 2 1

    hlist_del(&n[1].link);
    EXPECT_EQ(bucket(&head), (Values{3, 1}));
    EXPECT_EQ(n[1].link.next, reinterpret_cast<hlist_node *>(0x00100100));
    EXPECT_EQ(n[1].link.pprev, reinterpret_cast<hlist_node **>(0x00200200));

    hlist_del_init(&n[2].link); // the first node
    EXPECT_EQ(bucket(&head), (Values{1}));
    EXPECT_EQ(n[2].link.next, nullptr);
    EXPECT_EQ(n[2].link.pprev, nullptr);

    hlist_del(&n[0].link); // the last one
    EXPECT_EQ(hlist_empty(&head), 1);
}

TEST(HList, DelInitOfAnUnhashedNodeDoesNothing)
{
    // A null pprev makes the node unhashed, and the odd next value shows whether the call wrote
    // anything. A reset would have turned it into null.
    Node n = {1, {reinterpret_cast<hlist_node *>(0x5), nullptr}};
    hlist_del_init(&n.link);
    EXPECT_EQ(n.link.next, reinterpret_cast<hlist_node *>(0x5));
}

TEST(HList, FakeNodeCountsAsHashedAndDeletesOnlyItself)
{
    const struct {
        const char *name;
        void (*del)(hlist_node *);
        hlist_node *next_after;
        hlist_node **pprev_after;
    } cases[] = {
        {"hlist_del", hlist_del, reinterpret_cast<hlist_node *>(0x00100100),
         reinterpret_cast<hlist_node **>(0x00200200)},
        {"hlist_del_init", hlist_del_init, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        Node n = {1, {}};
        INIT_HLIST_NODE(&n.link);
        // A fake node's pprev points at its own next. Deletion writes through pprev, so here it
        // changes a field of the node itself and needs no list.
        hlist_add_fake(&n.link);
        EXPECT_EQ(n.link.pprev, &n.link.next) << c.name;
        EXPECT_EQ(hlist_unhashed(&n.link), 0) << c.name;
        c.del(&n.link);
        EXPECT_EQ(n.link.next, c.next_after) << c.name;
        EXPECT_EQ(n.link.pprev, c.pprev_after) << c.name;
    }
}

TEST(HList, MoveListOverwritesTheTarget)
{
    hlist_head from = {nullptr};
    hlist_head to = {nullptr};
    Node n[3] = {{1, {}}, {2, {}}, {3, {}}};
    hlist_add_head(&n[0].link, &from);
    hlist_add_head(&n[1].link, &from);
    hlist_add_head(&n[2].link, &to);

    // The nodes 2 1 replace the old content of to; node 3 is dropped from the chain, not appended.
    hlist_move_list(&from, &to);
    EXPECT_EQ(hlist_empty(&from), 1);
    EXPECT_EQ(bucket(&to), (Values{2, 1}));
    // The first node's pprev held the address of from.first, so the move has to redirect it to the
    // new head. A later deletion would otherwise write to the wrong head.
    EXPECT_EQ(n[1].link.pprev, &to.first);

    hlist_head empty = {nullptr};
    // Moving an empty list still overwrites, which leaves the target empty.
    hlist_move_list(&empty, &to);
    EXPECT_EQ(hlist_empty(&to), 1);
}

} // namespace
