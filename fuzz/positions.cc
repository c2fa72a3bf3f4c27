// The positions reader over a database in memory: its view and both
// cursors, every member's line starts and every token's use records read
// side by side with the token's member list, each line with its kind.
//
// Input: the database.  The token section is found as ozwhere finds it;
// the positions, where its header says.
#include <cstring>
#include <vector>

#include "core/database/positions.h"
#include "core/database/token_section.h"
#include "core/support/line_positions.h"
#include "fuzz/db_input.h"
#include "fuzz/host.h"

namespace {

void read_line_starts(positions_view *p, token_index_view *v) {
  for (uint32_t m = 0; m < p->member_count; m++) {
    member_status s;
    token_index_view copy = *v;
    const uint64_t size = read_member_status(&copy, m, &s) ? s.size : UINT64_MAX;
    line_start_cursor c;
    if (!line_starts_begin(p, m, size, &c)) return;
    line_start last = {1, 0};
    uint32_t read = 0;
    for (line_start x; line_starts_next(&c, &x); read++) {
      fuzz::check(x.line > last.line && x.offset > last.offset, "line starts not increasing");
      fuzz::check(x.line - last.line <= p->line_step, "a line gap past the step");
      fuzz::check(x.offset < size, "a line start past the member");
      last = x;
    }
    if (!line_starts_done(&c)) return;
    fuzz::check(p->fault == positions_fault::none, "a sound list with a fault");
  }
}

void read_uses(positions_view *p, token_index_view *v) {
  for (uint32_t i = 0; i < v->token_count; i++) {
    member_list list;
    if (!token_member_list(v, i, &list)) return;
    use_cursor c;
    if (!token_uses_begin(p, i, list.count, &c)) return;
    for (uint32_t m; member_list_next(&list, &m);) {
      uint32_t lines;
      const uint8_t *record = c.at;
      if (!use_record_begin(&c, &lines)) return;
      // Read half the lines, pass over the rest: both ways stay inside.
      uint32_t last = 0;
      for (uint32_t k = 0, line, kind; k < lines / 2 + 1 && k < lines; k++) {
        if (!use_record_line(&c, &line, &kind)) return;
        fuzz::check(line > last, "lines not increasing");
        fuzz::check(c.kinds || kind == 0, "a kind in a record without kinds");
        last = line;
      }
      if (!use_record_end(&c)) return;
      // The writer's measure of a record, which lays records out unread,
      // ends where the reader's does.
      fuzz::check(use_record_length(record, c.end) == static_cast<size_t>(c.at - record),
                  "a record's length not the one read");
      // Read again whole, each line with its kind, it ends there too, and
      // written again from what was read it is no longer than it was.
      use_cursor again = c;
      again.at = record;
      again.records_left = 1;
      again.lines_left = 0;
      std::vector<uint32_t> read_lines, read_kinds;
      uint32_t count;
      if (!use_record_begin(&again, &count)) return;
      for (uint32_t k = 0, line, kind; k < count; k++) {
        fuzz::check(use_record_line(&again, &line, &kind), "a record read twice reads otherwise");
        read_lines.push_back(line);
        read_kinds.push_back(kind);
      }
      fuzz::check(again.at == c.at, "a record read whole ends elsewhere");
      grow_array<uint8_t> written;
      put_use_record(&written, read_lines.data(), read_lines.size(), read_kinds.data());
      fuzz::check(written.count <= static_cast<size_t>(c.at - record), "a record written longer");
    }
    if (!token_uses_done(&c)) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The file in a block of its own size, so that a read past it is seen.
  std::vector<uint8_t> file(data, data + size);
  db_header h;
  fuzz::read_db_header(file.data(), file.size(), &h);
  token_index_view view;
  if (open_token_index(file.data(), file.size(), h.token_section_offset, h.file_count, &view) !=
      token_index_status::ok)
    return 0;
  positions_view p;
  positions_status status = open_positions(file.data(), file.size(), view, &p);
  fuzz::check(status != positions_status::absent || view.version == 1 || view.positions_offset == 0,
              "an offset given and no section");
  if (status != positions_status::ok) return 0;
  fuzz::check(p.end <= file.size(), "positions past the file");
  read_line_starts(&p, &view);
  read_uses(&p, &view);
  return 0;
}
