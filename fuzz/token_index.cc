// The token section reader (versions 1 and 2) and ozwhere's lookup over a
// database in memory.
//
// Input: a flags byte, a byte N, N bytes of TOKEN arguments parted by
// newlines, then the database.  The section is found as ozwhere finds it,
// at the header's offset, with the header's member count.
#include <cstdlib>
#include <fnmatch.h>
#include <cstring>
#include <string>
#include <vector>

#include "core/database/token_section.h"
#include "core/names/sink.h"
#include "core/support/buffer.h"
#include "fuzz/db_input.h"
#include "fuzz/host.h"
#include "core/query/lookup.h"

namespace {

struct member_walk {
  uint32_t member_count;
  uint32_t seen;
  uint32_t last;
};

void each_member(void *context, uint32_t member) {
  auto *w = static_cast<member_walk *>(context);
  fuzz::check(member < w->member_count, "a member list names a member past the count");
  fuzz::check(w->seen == 0 || member > w->last, "a member list out of order");
  w->last = member;
  w->seen++;
}

// Every text can be found again, at its own number, once the whole table
// has been checked; a text with one byte more or less finds no other.
void check_round_trip(token_index_view *view) {
  if (!check_token_texts(view)) return;
  for (uint32_t i = 0; i < view->token_count; i++) {
    const uint8_t *text;
    uint32_t length;
    fuzz::check(token_text(view, i, &text, &length), "a checked text refused");
    fuzz::check(memchr(text, 0, length) == nullptr && text[length] == 0,
                "a text not bounded by its NUL");
    uint32_t found;
    fuzz::check(find_token(view, text, length, &found), "a checked table refused a search");
    fuzz::check(found == i, "a text found at another number");
  }
}

void look_up(token_index_view *view, const std::vector<std::string> &arguments, bool fixed) {
  size_t marks_size = static_cast<size_t>(view->member_count) + 1;
  auto *marks = static_cast<uint8_t *>(calloc(marks_size, 1));
  text_buffer escaped;
  token_index_view whole = *view;
  const bool sound = check_token_texts(&whole);
  for (const std::string &argument : arguments) {
    grow_array<uint32_t> selected;
    if (!select_tokens(view, argument.c_str(), fixed, &selected)) continue;
    // Over a sound table, however the selection narrows it, it selects
    // what fnmatch matches among all the texts.
    if (sound && !fixed && strpbrk(argument.c_str(), "*?[") != nullptr) {
      size_t k = 0;
      for (uint32_t i = 0; i < whole.token_count; i++) {
        const uint8_t *text;
        uint32_t length;
        fuzz::check(token_text(&whole, i, &text, &length), "a checked text refused");
        if (fnmatch(argument.c_str(), reinterpret_cast<const char *>(text), 0) != 0) continue;
        fuzz::check(k < selected.count && selected[k] == i, "a wildcard missed a matching text");
        k++;
      }
      fuzz::check(k == selected.count, "a wildcard selected a text it does not match");
    }
    if (!mark_members(view, selected, marks)) continue;
    for (size_t k = 0; k < selected.count; k++) {
      fuzz::check(selected[k] < view->token_count, "a token selected past the count");
      uint32_t count;
      if (!token_file_count(view, selected[k], &count)) break;
      member_walk walk = {view->member_count, 0, 0};
      uint32_t listed;
      fuzz::check(token_members(view, selected[k], each_member, &walk, &listed),
                  "a member list counted but not listed");
      fuzz::check(listed == count && walk.seen == count, "a member list of two lengths");
      const uint8_t *text;
      uint32_t length;
      if (!token_text(view, selected[k], &text, &length)) break;
      escape_token(text, length, &escaped);
    }
  }
  free(marks);
}

// Each record is read at the place the check found for it; the records it
// found sound lie back to back from the block's start, and all of them
// when the check passed.
void read_settings(token_index_view *view) {
  token_setting_starts starts;
  bool sound = check_token_settings(view, &starts);
  fuzz::check(starts.at.count <= view->setting_count && starts.at.count <= view->settings_length,
              "more record places than records");
  fuzz::check(!sound || starts.at.count == view->setting_count, "a checked record without its place");
  token_setting s;
  const char *next = reinterpret_cast<const char *>(view->settings);
  for (uint32_t i = 0; i < starts.at.count; i++) {
    fuzz::check(read_token_setting(view, &starts, i, &s), "a record read sound refused");
    fuzz::check(s.language == next && s.number == i, "a record read at another place");
    next = s.words;
    for (uint32_t k = 0; k < s.word_count; k++) next += strlen(next) + 1;
  }
  if (starts.at.count < view->setting_count)
    fuzz::check(!read_token_setting(view, &starts, starts.at.count, &s),
                "a record past the damage read");
  if (!sound) return;
  fuzz::check(next == reinterpret_cast<const char *>(view->settings + view->settings_length),
              "checked records that do not fill the block");
  for (uint32_t m = 0; m < view->member_count; m++)
    fuzz::check(member_token_setting(view, &starts, m, &s), "a checked member setting refused");
}

// Version 2's blocks: every status record and every byte of the build
// record lie inside the file, and a version 1 section has neither.
void read_statuses(const token_index_view *sound_view, const std::vector<uint8_t> &file) {
  token_index_view copy = *sound_view;  // its own, for the fault a read records
  token_index_view *view = &copy;
  member_status s;
  if (view->version == 1) {
    fuzz::check(view->build_record == nullptr && !read_member_status(view, 0, &s),
                "version 1 with version 2's blocks");
    return;
  }
  const uint8_t *begin = file.data(), *end = file.data() + file.size();
  fuzz::check(view->build_record >= begin &&
                  view->build_record_length <= static_cast<size_t>(end - view->build_record),
              "a build record past the file");
  unsigned sum = 0;
  for (uint32_t k = 0; k < view->build_record_length; k++) sum += view->build_record[k];
  for (uint32_t m = 0; m < view->member_count; m++) {
    // Only a status whose flags or reserved bytes hold what no writer
    // writes is refused.
    view->fault = token_fault::none;
    if (read_member_status(view, m, &s)) {
      fuzz::check((s.flags & ~uint32_t{MEMBER_STATUS_FLAGS}) == 0, "an unknown flag let through");
      sum += s.flags;
    } else {
      fuzz::check(view->fault == token_fault::member_status, "a member without its status");
    }
  }
  view->fault = token_fault::none;
  fuzz::check(!read_member_status(view, view->member_count, &s) &&
                  view->fault == token_fault::none,
              "a status past the members");
  fuzz::check(view->statuses + static_cast<uint64_t>(member_status_bytes) * view->member_count <=
                  end,
              "the statuses past the file");
  (void)sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::input_reader in{data, data + size};
  uint8_t flags = in.byte();
  std::vector<std::string> arguments = fuzz::token_arguments(&in);

  // The file in a block of its own size, so that a read past it is seen.
  std::vector<uint8_t> file(in.p, in.end);
  db_header h;
  fuzz::read_db_header(file.data(), file.size(), &h);
  token_index_view view;
  token_index_status status =
      open_token_index(file.data(), file.size(), h.token_section_offset, h.file_count, &view);
  if (status != token_index_status::ok) return 0;
  // Each member names its settings in the section: the count is bounded
  // by the file, or the reader let a claim through.
  fuzz::check(view.member_count <= file.size() / 4, "a member count past the file");
  look_up(&view, arguments, flags & 1);
  if (flags & 2) check_round_trip(&view);
  read_settings(&view);
  read_statuses(&view, file);
  return 0;
}
