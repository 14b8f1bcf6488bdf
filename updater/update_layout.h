// Where the updates sit on a server and how many keys may sign them: shared by
// the launcher, which fetches from there, and the publisher, which fills the
// area a web server serves there. The two must agree, or the publisher would
// call a list good that no launcher finds or can check.
#pragma once

namespace update_layout {
// The folder on the server that holds the list, its signature, the builds
// and the deltas ("deltas/...").
constexpr char root_path[] = "/downloads/tamsel_v3";
// The compressed list and its minisign signature, in the root folder.
constexpr char list_name[] = "manifest_macos_executables.txt.gz";
constexpr char signature_name[] = "manifest_macos_executables.txt.gz.minisig";
// The list again under a name made from its SHA-256, in the root folder:
// "<list name>.<64 lower-case hex digits>", which the signature's `digest:`
// field names (updater/list_signature.h). Written before the list, never
// changed, and kept while a cache may still hand out a signature naming it.
constexpr char digest_list_separator[] = ".";
// Public keys taken at once (a key rotation needs two at a time).
constexpr int key_limit = 8;
}  // namespace update_layout
