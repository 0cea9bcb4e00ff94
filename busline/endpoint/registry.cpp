// SPDX-FileCopyrightText: Camera platform authors
// SPDX-License-Identifier: MIT
// Process-wide registry of endpoints, so that an id finds its endpoint.
#include <stdlib.h>

#include "busline/endpoint/endpoint_internal.h"

namespace {

struct dms_handler_node {
    list_head node;
    dms_handler *handler; // not owned
};

list_head dms_handler_list = {&dms_handler_list, &dms_handler_list};
uint32_t dms_handler_count = 0;
pthread_mutex_t dms_handler_lock = PTHREAD_MUTEX_INITIALIZER;

auto registered()
{
    return CK_LIST_ITEMS(&dms_handler_list, dms_handler_node, node);
}

dms_handler_node *find_node_locked(uint32_t id)
{
    for (dms_handler_node *entry : registered()) {
        if (entry->handler->id == id)
            return entry;
    }
    return nullptr;
}

} // namespace

void busline::registry_add(dms_handler *handler)
{
    busline::TableLock lock(&dms_handler_lock);
    // The first endpoint of an id stays the one that is found.
    if (find_node_locked(handler->id))
        return;
    dms_handler_node *entry = static_cast<dms_handler_node *>(malloc(sizeof *entry));
    if (!entry)
        return;
    entry->handler = handler;
    list_add(&entry->node, &dms_handler_list);
    dms_handler_count++;
}

void busline::registry_remove(dms_handler *handler)
{
    dms_handler_node *found = nullptr;
    {
        busline::TableLock lock(&dms_handler_lock);
        // Match the endpoint itself, not its id: tearing down a failed second
        // endpoint of an id must not unregister the first one.
        for (dms_handler_node *entry : registered()) {
            if (entry->handler == handler) {
                found = entry;
                break;
            }
        }
        if (!found)
            return;
        list_del(&found->node);
        dms_handler_count--;
    }
    free(found);
}

extern "C" dms_handler *dms_find_handler(uint32_t id)
{
    busline::TableLock lock(&dms_handler_lock);
    dms_handler_node *entry = find_node_locked(id);
    return entry ? entry->handler : nullptr;
}
