/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: MIT */
/* corekit intrusive lists: a circular doubly linked list with a sentinel head
 * (list_head) and a list with a single-pointer head for hash buckets
 * (hlist_head/hlist_node). Records embed the link; the operations only touch
 * links, never allocate and never lock. */
#ifndef COREKIT_LIST_H
#define COREKIT_LIST_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct list_head {
    struct list_head *next;
    struct list_head *prev;
} list_head;

typedef struct hlist_node {
    struct hlist_node *next;
    struct hlist_node **pprev;
} hlist_node;

typedef struct hlist_head {
    struct hlist_node *first;
} hlist_head;

/* Values left in the links of a removed, not re-initialised entry. */
#define LIST_POISON1 ((void *)0x00100100)
#define LIST_POISON2 ((void *)0x00200200)

#pragma GCC visibility push(default)

void INIT_LIST_HEAD(struct list_head *list);
void list_add(struct list_head *entry, struct list_head *head);
void list_add_tail(struct list_head *entry, struct list_head *head);
void list_del(struct list_head *entry);
void list_replace(struct list_head *old, struct list_head *new_entry);
void list_replace_init(struct list_head *old, struct list_head *new_entry);
void list_del_init(struct list_head *entry);
void list_move(struct list_head *entry, struct list_head *head);
void list_move_tail(struct list_head *entry, struct list_head *head);
int list_is_last(const struct list_head *entry, const struct list_head *head);
int list_empty(const struct list_head *head);
int list_empty_careful(const struct list_head *head);
void list_rotate_left(struct list_head *head);
int list_is_singular(const struct list_head *head);
void list_cut_position(struct list_head *list, struct list_head *head, struct list_head *entry);
void list_splice(const struct list_head *list, struct list_head *head);
void list_splice_tail(struct list_head *list, struct list_head *head);
void list_splice_init(struct list_head *list, struct list_head *head);
void list_splice_tail_init(struct list_head *list, struct list_head *head);

void INIT_HLIST_NODE(struct hlist_node *node);
int hlist_unhashed(const struct hlist_node *node);
int hlist_empty(const struct hlist_head *head);
void hlist_del(struct hlist_node *node);
void hlist_del_init(struct hlist_node *node);
void hlist_add_head(struct hlist_node *node, struct hlist_head *head);
void hlist_add_before(struct hlist_node *node, struct hlist_node *next);
void hlist_add_after(struct hlist_node *node, struct hlist_node *next);
void hlist_add_fake(struct hlist_node *node);
void hlist_move_list(struct hlist_head *old, struct hlist_head *new_head);

#pragma GCC visibility pop

/* Reach the record that embeds a link. */
#define list_entry(ptr, type, member) ((type *)((char *)(ptr)-offsetof(type, member)))

#ifdef __cplusplus
}
#endif

#endif /* COREKIT_LIST_H */
