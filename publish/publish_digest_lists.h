// The update list kept a second time under a name made from its SHA-256,
// "<list name>.<digest>" (updater/update_layout.h), which the signature's
// `digest:` field names. A cache in front of the area revalidates the list
// and its signature apart, and may answer the new list with the old
// signature (two signature files of one size written within one second get
// the same validator from nginx); a launcher that reads the field fetches
// the list under that name instead, which no publication ever changes, so
// the pair it gets always belongs together.
//
// Such a list must stay for as long as a cache may still hand out a
// signature naming it. A cache that follows the rules in the README
// revalidates the signature on every request or within minutes, so the lists
// of the last few publications suffice; scripted release steps publish
// several within seconds, and a CDN left without cache headers keeps a file
// for up to a day. So the newest digest_lists_kept stay whatever their age,
// and every one written within the last digest_list_seconds stays too.
//
// Called by publish_area under the order it states: the digest list is
// written (rewriting an earlier copy of the same list, so that it counts as
// new) after the list and before the signature that names it, and old ones
// are swept after the signature. Single-threaded; nothing is kept between calls.
#pragma once

#include <string>
#include <vector>

constexpr int digest_lists_kept = 8;
constexpr long long digest_list_seconds = 86400;

// "<list name>.<digest>", the file name in the area.
std::string publish_digest_list_name(const std::string &digest);

// Removes the digest lists of the area that are neither among the newest
// digest_lists_kept nor written within digest_list_seconds before now (Unix
// time). signed_list, the name of the copy the area's signature names, always
// stays and counts as the newest, whatever time the file shows (a dry run
// has not written it yet; a copied area or a file server's clock may give it
// any time). Only files named exactly like a digest list are touched. A list
// that cannot be removed stays; it only takes room. With planned given,
// nothing is removed: each removal is described there.
void publish_sweep_digest_lists(const char *area, const std::string &signed_list, long long now,
                                std::vector<std::string> *planned = nullptr);
