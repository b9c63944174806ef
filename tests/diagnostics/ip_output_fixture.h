/*
 * Supplies two fixed listings as input for the redaction tests, which pass each through
 * DiagnosticPrivacy::redact and search the result. Both describe the same links 1 to 6 with the
 * same hardware addresses, and the first adds links 7 to 9. The constants are inline, so the
 * header can be included in several sources without duplicate definitions. The tests look for
 * literal pieces such as "en85@en86:" and "rack 4", so an edit to a name, address or alias here
 * needs a matching edit there.
 */
#pragma once

// Output of "ip -details link show" and "ip address show" taken in a network namespace holding
// a bridge with spanning tree, a veth pair (one end in the bridge, with an alias; the other the
// cable with 169.254.10.1 and fe80::1), and two vxlan links, one with IPv6 ends and one with an
// IPv6 group. Links 7 to 9 (a switch port with portid and switchid, an ip6ip6 and a sit tunnel)
// were written in the command's own format, because the recording machine had no such drivers.

namespace morvane::diagnostics::fixture {

// The delimiter IP lets the text hold quotes and parentheses, as in the alias of link 3; only the
// full closing sequence ends it. The text starts directly with link 1 and ends with a line feed.
// Blanks at line ends belong to the data, so an editor must not strip them. Links 2 and 3 carry
// bridge ids with one-digit groups, links 3 and 7 the aliases, link 7 identifiers without colons.
// Its parentdev 0000:03:00.0 has just three groups and must not be taken for a hardware address.
inline constexpr const char* ipDetailsLinkShow =
    R"IP(1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN mode DEFAULT group default qlen 1000
    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00 promiscuity 0  allmulti 0 minmtu 0 maxmtu 0 addrgenmode eui64 numtxqueues 1 numrxqueues 1 gso_max_size 65536 gso_max_segs 65535 tso_max_size 524280 tso_max_segs 65535 gro_max_size 65536 
2: br0: <NO-CARRIER,BROADCAST,MULTICAST,UP> mtu 1500 qdisc noqueue state DOWN mode DEFAULT group default qlen 1000
    link/ether 02:00:00:00:0b:07 brd ff:ff:ff:ff:ff:ff promiscuity 0  allmulti 0 minmtu 68 maxmtu 65535 
    bridge forward_delay 1500 hello_time 200 max_age 2000 ageing_time 30000 stp_state 1 priority 32768 vlan_filtering 0 bridge_id 8000.2:0:0:0:b:7 designated_root 8000.2:0:0:0:b:7 root_port 0 root_path_cost 0 topology_change 0 topology_change_detected 0 hello_timer    1.64 tcn_timer    0.00 topology_change_timer    0.00 gc_timer  299.74 group_fwd_mask 0 group_address 01:80:c2:00:00:00 mcast_snooping 1 no_linklocal_learn 0 mcast_vlan_snooping 0 mcast_router 1 mcast_query_use_ifaddr 0 mcast_querier 0 mcast_hash_elasticity 16 mcast_hash_max 4096 mcast_last_member_count 2 mcast_startup_query_count 2 mcast_last_member_interval 100 mcast_membership_interval 26000 mcast_querier_interval 25500 mcast_query_interval 12500 mcast_query_response_interval 1000 mcast_startup_query_interval 3124 mcast_stats_enabled 0 mcast_igmp_version 2 mcast_mld_version 1 nf_call_iptables 0 nf_call_ip6tables 0 nf_call_arptables 0 addrgenmode eui64 numtxqueues 1 numrxqueues 1 gso_max_size 65536 gso_max_segs 65535 tso_max_size 524280 tso_max_segs 65535 gro_max_size 65536 
3: en86@en85: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc noqueue master br0 state UP mode DEFAULT group default qlen 1000
    link/ether 76:64:dd:a1:32:94 brd ff:ff:ff:ff:ff:ff promiscuity 1  allmulti 1 minmtu 68 maxmtu 65535 
    veth 
    bridge_slave state listening priority 32 cost 2 hairpin off guard off root_block off fastleave off learning on flood on port_id 0x8001 port_no 0x1 designated_port 32769 designated_cost 0 designated_bridge 8000.2:0:0:0:b:7 designated_root 8000.2:0:0:0:b:7 hold_timer    0.00 message_age_timer    0.00 forward_delay_timer   14.64 topology_change_ack 0 config_pending 0 proxy_arp off proxy_arp_wifi off mcast_router 1 mcast_fast_leave off mcast_flood on bcast_flood on mcast_to_unicast off neigh_suppress off group_fwd_mask 0 group_fwd_mask_str 0x0 vlan_tunnel off isolated off locked off addrgenmode eui64 numtxqueues 15 numrxqueues 15 gso_max_size 65536 gso_max_segs 65535 tso_max_size 524280 tso_max_segs 65535 gro_max_size 65536 
    alias Office desk uplink (owner@example.com)
4: en85@en86: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc noqueue state UP mode DEFAULT group default qlen 1000
    link/ether 52:54:00:12:34:56 brd ff:ff:ff:ff:ff:ff promiscuity 0  allmulti 0 minmtu 68 maxmtu 65535 
    veth addrgenmode eui64 numtxqueues 15 numrxqueues 15 gso_max_size 65536 gso_max_segs 65535 tso_max_size 524280 tso_max_segs 65535 gro_max_size 65536 
5: vx0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc noqueue state UNKNOWN mode DEFAULT group default qlen 1000
    link/ether 52:56:14:89:8c:14 brd ff:ff:ff:ff:ff:ff promiscuity 0  allmulti 0 minmtu 68 maxmtu 65535 
    vxlan id 42 remote 2001:db8:1::20 local 2001:db8:1::10 srcport 0 0 dstport 4789 ttl auto ageing 300 udpcsum noudp6zerocsumtx noudp6zerocsumrx addrgenmode eui64 numtxqueues 1 numrxqueues 1 gso_max_size 65536 gso_max_segs 65535 tso_max_size 65536 tso_max_segs 65535 gro_max_size 65536 
6: vx1: <BROADCAST,MULTICAST> mtu 1430 qdisc noop state DOWN mode DEFAULT group default qlen 1000
    link/ether 8e:91:a1:c1:48:33 brd ff:ff:ff:ff:ff:ff promiscuity 0  allmulti 0 minmtu 68 maxmtu 65535 
    vxlan id 43 group ff05::100 dev br0 srcport 0 0 dstport 4790 ttl auto ageing 300 udpcsum noudp6zerocsumtx noudp6zerocsumrx addrgenmode eui64 numtxqueues 1 numrxqueues 1 gso_max_size 65536 gso_max_segs 65535 tso_max_size 524280 tso_max_segs 65535 gro_max_size 65536 
7: enp3s0f0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP mode DEFAULT group default qlen 1000
    link/ether 0c:42:a1:5e:77:10 brd ff:ff:ff:ff:ff:ff promiscuity 0  allmulti 0 minmtu 68 maxmtu 9978 addrgenmode none numtxqueues 63 numrxqueues 63 gso_max_size 65536 gso_max_segs 65535 tso_max_size 524280 tso_max_segs 65535 gro_max_size 65536 portname p0 portid 0c42a15e7710 switchid 1077a15e420c parentbus pci parentdev 0000:03:00.0 
    alias rack 4, switch port 17
8: ip6tnl1@NONE: <POINTOPOINT,NOARP,UP,LOWER_UP> mtu 1452 qdisc noqueue state UNKNOWN mode DEFAULT group default qlen 1000
    link/tunnel6 2001:db8:1::10 peer 2001:db8:2::1 promiscuity 0  allmulti 0 minmtu 68 maxmtu 65407 
    ip6tnl ip6ip6 remote 2001:db8:2::1 local 2001:db8:1::10 hoplimit 64 encaplimit 4 tclass 0x00 flowlabel 0x00000 (flowinfo 0x00000000) addrgenmode eui64 numtxqueues 1 numrxqueues 1 gso_max_size 65536 gso_max_segs 65535 tso_max_size 65536 tso_max_segs 65535 gro_max_size 65536 
9: sit1@NONE: <POINTOPOINT,NOARP,UP,LOWER_UP> mtu 1480 qdisc noqueue state UNKNOWN mode DEFAULT group default qlen 1000
    link/sit 192.168.1.20 peer 203.0.113.7 promiscuity 0  allmulti 0 minmtu 1280 maxmtu 65555 
    sit remote 203.0.113.7 local 192.168.1.20 ttl inherit pmtudisc 6rd-prefix 2002::/16 addrgenmode eui64 numtxqueues 1 numrxqueues 1 gso_max_size 65536 gso_max_segs 65535 tso_max_size 65536 tso_max_segs 65535 gro_max_size 65536 
)IP";

inline constexpr const char* ipAddressShow =
    R"IP(1: lo: <LOOPBACK,UP,LOWER_UP> mtu 65536 qdisc noqueue state UNKNOWN group default qlen 1000
    link/loopback 00:00:00:00:00:00 brd 00:00:00:00:00:00
    inet 127.0.0.1/8 scope host lo
       valid_lft forever preferred_lft forever
    inet6 ::1/128 scope host 
       valid_lft forever preferred_lft forever
2: br0: <NO-CARRIER,BROADCAST,MULTICAST,UP> mtu 1500 qdisc noqueue state DOWN group default qlen 1000
    link/ether 02:00:00:00:0b:07 brd ff:ff:ff:ff:ff:ff
    inet 192.168.1.20/24 scope global br0
       valid_lft forever preferred_lft forever
    inet6 2001:db8:1::10/64 scope global nodad 
       valid_lft forever preferred_lft forever
3: en86@en85: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc noqueue master br0 state UP group default qlen 1000
    link/ether 76:64:dd:a1:32:94 brd ff:ff:ff:ff:ff:ff
    inet6 fe80::7464:ddff:fea1:3294/64 scope link tentative 
       valid_lft forever preferred_lft forever
4: en85@en86: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc noqueue state UP group default qlen 1000
    link/ether 52:54:00:12:34:56 brd ff:ff:ff:ff:ff:ff
    inet 169.254.10.1/16 scope global en85
       valid_lft forever preferred_lft forever
    inet6 fe80::1/64 scope link nodad 
       valid_lft forever preferred_lft forever
    inet6 fe80::5054:ff:fe12:3456/64 scope link tentative 
       valid_lft forever preferred_lft forever
5: vx0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc noqueue state UNKNOWN group default qlen 1000
    link/ether 52:56:14:89:8c:14 brd ff:ff:ff:ff:ff:ff
    inet6 fe80::5056:14ff:fe89:8c14/64 scope link tentative 
       valid_lft forever preferred_lft forever
6: vx1: <BROADCAST,MULTICAST> mtu 1430 qdisc noop state DOWN group default qlen 1000
    link/ether 8e:91:a1:c1:48:33 brd ff:ff:ff:ff:ff:ff
)IP";

}  // namespace morvane::diagnostics::fixture
