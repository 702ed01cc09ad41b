// UDP port probes (bind briefly, send nothing) and endpoint texts
// ("host:port", the port after the last colon) for the netplay dialogs.
#pragma once

// 0 the socket library was started by this call, 1 started before.
int dav_net_startup(void);
// 1 when a UDP socket binds to the port on every local IPv4 address.
int launcher_udp_port_available(int port);
// The first free port from base (1..65535, else 7777) within span (> 0,
// else 32), never past 65535; -1 none.
int launcher_udp_find_free_port(int base, int span);
// "0.0.0.0:<port>" with the first free port of 7778..7809; 0, or -1.
int launcher_udp_prepare_guest_bind(char* out, int capacity);
int launcher_endpoint_port(const char* endpoint);  // 7777 when none
int launcher_endpoint_set_port(char* endpoint, int capacity, int port);
