/* SPDX-FileCopyrightText: Camera platform authors */
/* SPDX-License-Identifier: GPL-2.0-only */
/*
 * Bus router for the camera's processes: serves netlink protocol 30.
 *
 * The netlink core already does the routing the bus needs: a unicast is
 * queued at the socket bound to the destination port (or refused when there
 * is none or its queue is full), a socket that sends unbound gets a port of
 * its own, and a multicast reaches every member of the groups except the
 * sending socket. This module only has to exist: it registers the protocol
 * with 32 groups that unprivileged processes may send to, in every network
 * namespace, and takes what is addressed to port 0 (the reserved multicasts
 * are sent there) so that those sends succeed.
 *
 * The bus has an owner: the user "owner" (root by default) and, when
 * "group" is set, the members of that group. Only they (and root) may join
 * the bus's groups, which the core asks this module about one group at a
 * time; anyone else's bind with groups fails with EPERM. What the core
 * routes without asking (unicasts between user sockets, binds to a free
 * port without groups) the receiving endpoints sort out themselves, by the
 * credentials the core attaches to every datagram.
 */
#include <linux/capability.h>
#include <linux/cred.h>
#include <linux/errno.h>
#include <linux/init.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/net.h>
#include <linux/netlink.h>
#include <linux/skbuff.h>
#include <linux/uidgid.h>
#include <net/net_namespace.h>
#include <net/netns/generic.h>
#include <net/sock.h>

#define NETLINK_DMS 30
#define DMS_ROUTER_GROUPS 32
/* Copies of all the bus's traffic go to this group (the bus monitor). */
#define DMS_MONITOR_GROUP 32

static unsigned int owner;
module_param(owner, uint, 0444);
MODULE_PARM_DESC(owner, "user id that owns the bus (default 0, root)");
static int group = -1;
module_param(group, int, 0444);
MODULE_PARM_DESC(group, "group id whose members share the bus (default -1, none)");

struct dms_router_net {
	struct sock *sk;
};

/* The type of the pernet id changed between kernel versions. */
static typeof(*((struct pernet_operations *)0)->id) dms_router_net_id;

/* Datagrams to port 0 are taken and dropped: the group members already got
 * their copies of a multicast; the core frees the buffer. */
static void dms_router_input(struct sk_buff *skb)
{
}

/* Called by the core for each group a socket joins (on bind and on
 * NETLINK_ADD_MEMBERSHIP), in the joining process. Only a process with
 * CAP_NET_ADMIN in the namespace may join the monitor group; the bus's own
 * groups are its owner's. */
static int dms_router_bind(struct net *net, int grp)
{
	const kuid_t euid = current_euid();
	const kgid_t bus_group = make_kgid(&init_user_ns, (gid_t)group);

	if (grp == DMS_MONITOR_GROUP)
		return ns_capable(net->user_ns, CAP_NET_ADMIN) ? 0 : -EPERM;
	if (uid_eq(euid, GLOBAL_ROOT_UID) || uid_eq(euid, make_kuid(&init_user_ns, owner)))
		return 0;
	if (group >= 0 && gid_valid(bus_group) && in_egroup_p(bus_group))
		return 0;
	return -EPERM;
}

static int __net_init dms_router_net_init(struct net *net)
{
	struct dms_router_net *rn = net_generic(net, dms_router_net_id);
	struct netlink_kernel_cfg cfg = {
		.groups = DMS_ROUTER_GROUPS,
		.flags = NL_CFG_F_NONROOT_RECV | NL_CFG_F_NONROOT_SEND,
		.input = dms_router_input,
		.bind = dms_router_bind,
	};

	rn->sk = netlink_kernel_create(net, NETLINK_DMS, &cfg);
	if (!rn->sk) {
		pr_err("dms_router: cannot create the netlink socket of protocol %d\n",
		       NETLINK_DMS);
		return -ENOMEM;
	}
	return 0;
}

static void __net_exit dms_router_net_exit(struct net *net)
{
	struct dms_router_net *rn = net_generic(net, dms_router_net_id);

	netlink_kernel_release(rn->sk);
	rn->sk = NULL;
}

static struct pernet_operations dms_router_net_ops = {
	.init = dms_router_net_init,
	.exit = dms_router_net_exit,
	.id = &dms_router_net_id,
	.size = sizeof(struct dms_router_net),
};

static int __init dms_router_init(void)
{
	return register_pernet_subsys(&dms_router_net_ops);
}

static void __exit dms_router_exit(void)
{
	unregister_pernet_subsys(&dms_router_net_ops);
}

module_init(dms_router_init);
module_exit(dms_router_exit);

/* Loaded on demand by the first socket of the protocol. */
MODULE_ALIAS_NET_PF_PROTO(PF_NETLINK, NETLINK_DMS);
MODULE_DESCRIPTION("Bus router on netlink protocol 30");
MODULE_LICENSE("GPL v2");
