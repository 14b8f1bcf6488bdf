/*
 * Turns the compressed update list into a vector of records and back, and answers questions about
 * the order of those records. Reading goes through the updater's http_fetch_remote_manifest_data
 * parser, writing through kvu_append_manifest_record and then gzip_text. Position in the vector
 * carries meaning: index 0 is the top of the list, and pruning, picking and the order check all
 * walk it by index or in sequence. They sort each record into one of two kinds with
 * kvu_is_beta_manifest_name and treat the kinds independently. No state is kept between calls.
 */
#include "publish/publish_list.h"

#include <zlib.h>

#include <cstring>

#include "updater/file_manifest.h"
#include "updater/manifest_names.h"
#include "updater/minisign_format.h"
#include "updater/remote_manifest.h"
#include "updater/update_layout.h"
#include "util/buffer.h"

// Both sizeof values count a terminating null, hence the minus one. Only the lengths are compared,
// not the characters.
static_assert(sizeof update_layout::signature_name ==
                  sizeof update_layout::list_name + sizeof minisign_format::signature_file_suffix - 1,
              "the signature is named after the list");

namespace {

const char list_header[] = "# Client executables, newest first. Written by ostrand-publish.\n";

// Deflates all of the text into one gzip member; 1 on success.
int gzip_text(const std::string &text, std::string *compressed) {
  // Zeroed allocator fields make zlib use its default allocation functions.
  z_stream stream;
  memset(&stream, 0, sizeof stream);
  // 15 + 16: a 32 KiB window in a gzip wrapper.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return 0;
  // No name and a zero time (as gzip -n), and a fixed system byte, so that
  // the bytes depend on the text alone.
  gz_header header;
  // zlib keeps the pointer to this struct and reads it while deflate writes the header, so it must
  // live until the loop is done.
  memset(&header, 0, sizeof header);
  header.os = 3;
  int result = deflateSetHeader(&stream, &header);
  compressed->clear();
  stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  // All input is handed over at once, so each round asks for Z_FINISH. Z_OK means the output
  // buffer filled up and another round is needed; Z_STREAM_END means the trailer is written. If
  // setting the header failed, the loop is skipped and the function returns 0.
  while (result == Z_OK) {
    unsigned char output[65536];
    stream.next_out = output;
    stream.avail_out = sizeof output;
    result = deflate(&stream, Z_FINISH);
    compressed->append(reinterpret_cast<char *>(output), sizeof output - stream.avail_out);
  }
  deflateEnd(&stream);
  return result == Z_STREAM_END;
}

}  // namespace

const char *publish_name_problem(const char *name) {
  if (!name || !*name) return "is empty";
  if (!strcmp(name, ".") || !strcmp(name, "..")) return "is not a file name";
  for (const char *p = name; *p; ++p) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as control characters.
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f) return "contains a control character";
    if (c == ' ') return "contains a blank";
    if (c == '/' || c == '\\') return "contains a '/' or '\\'";
  }
  if (strlen(name) > static_cast<size_t>(kvu_manifest_name_limit)) return "is longer than 255 bytes";
  if (kvu_is_launcher_file_name(name)) return "is a name launchers use for their own files";
  // Everything else the launcher refuses is refused above already.
  return kvu_is_safe_manifest_name(name) ? nullptr : "is refused by the launcher";
}

int publish_parse_list(const std::string &compressed, std::vector<publish_record> *records, std::string *error) {
  records->clear();
  http_fetch_remote_manifest_data parser;
  if (parser.parse_compressed(reinterpret_cast<const unsigned char *>(compressed.data()), compressed.size()) < 0) {
    *error = "the list is corrupt, truncated or holds a line that is not a record";
    return 0;
  }
  // The records hold their own string copies, because the parser and its entries end with this
  // function.
  for (const kvu_file_manifest_entry *entry = parser.first(); entry; entry = entry->next) {
    publish_record record;
    record.name = entry->name;
    record.hash = entry->hash;
    record.size = entry->size;
    records->push_back(record);
  }
  return 1;
}

int publish_build_list(const std::vector<publish_record> &records, std::string *compressed, std::string *error) {
  std::string text = list_header;
  for (const publish_record &record : records) {
    Buffer line;
    if (!kvu_append_manifest_record(&line, record.hash.c_str(), record.size, record.name.c_str())) {
      *error = "the record of '" + record.name + "' is too long for a list line";
      return 0;
    }
    text += line.text();
  }
  if (!gzip_text(text, compressed)) {
    *error = "compressing the list failed";
    return 0;
  }
  return 1;
}

void publish_prune_records(const std::vector<publish_record> &records, int keep, std::vector<publish_record> *kept,
                           std::vector<publish_record> *removed) {
  kept->clear();
  removed->clear();
  int ordinary = 0;
  int beta = 0;
  for (const publish_record &record : records) {
    // The reference selects the counter of the record's kind, and the count before the increment
    // is compared. With keep 2, the third ordinary record sees 2 < 2 and is removed, however many
    // beta records stand between.
    int &seen = kvu_is_beta_manifest_name(record.name.c_str()) ? beta : ordinary;
    (seen++ < keep ? kept : removed)->push_back(record);
  }
}

void publish_launcher_picks(const std::vector<publish_record> &records, int *ordinary, int *beta) {
  *ordinary = -1;
  *beta = -1;
  for (size_t i = 0; i < records.size(); ++i) {
    int &pick = kvu_is_beta_manifest_name(records[i].name.c_str()) ? *beta : *ordinary;
    if (pick < 0) pick = static_cast<int>(i);
  }
}

int publish_first_misordered_record(const std::vector<publish_record> &records, int *later) {
  // From the bottom up, with the greatest name of each kind seen below.
  int greatest[2] = {-1, -1};
  int found = -1;
  *later = -1;
  // Going upwards, the last hit is the topmost one, so later hits overwrite earlier ones. For b1,
  // b3, b2 of one kind: b2 is the greatest at first, b3 replaces it, then b1 sorts before b3,
  // giving 0 with *later 1. Equal names are no misorder.
  for (int i = static_cast<int>(records.size()) - 1; i >= 0; --i) {
    // The result serves as an array index, so it must be exactly 0 or 1.
    int &below = greatest[kvu_is_beta_manifest_name(records[i].name.c_str())];
    if (below >= 0 && records[i].name < records[below].name) {
      found = i;
      *later = below;
    }
    if (below < 0 || records[below].name < records[i].name) below = i;
  }
  return found;
}
