// Host name lookup: turns a dotted IPv4 address or a host name into an IPv4
// socket address. Stateless; the caller owns the sockaddr_in it passes in.
#pragma once

#include <netinet/in.h>

// 1 when the text is a dotted IPv4 address: three dots, each group (and the
// start) a number 0..255, only digits and dots, 4 to 12 digits in all.
int zarn_dns_is_string_an_ip_address(const char *text);

// Fills only sin_addr and sin_family (AF_INET) of *address. Dotted addresses
// are converted by inet_addr's rules (a leading 0 reads as octal; a group
// those rules reject gives 0); anything else goes to the system resolver
// (blocking). 1 when an address was found, else 0 without a report.
int zarn_dns_blocking_lookup(const char *host, struct sockaddr_in *address);
