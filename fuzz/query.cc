// The query library over a database it is handed as a descriptor: it must
// answer or give a fault code, and never reach a fatal path, print or
// leave a block behind after query_close.
//
// Input: a flags byte (1 -F, 2 -i, 4 the arguments are regular
// expressions), a byte N, N bytes of TOKEN arguments parted by newlines
// (as the token_index target takes them), then the database.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/query/query.h"
#include "fuzz/host.h"

namespace {

struct walk {
  uint32_t member_count;
  uint32_t seen;
  uint32_t last;
};

void each_member(void *context, uint32_t member, const char *name, size_t length) {
  auto *w = static_cast<walk *>(context);
  fuzz::check(member < w->member_count, "a member past the count");
  fuzz::check(w->seen == 0 || member > w->last, "members out of order");
  fuzz::check(length != 0 && strlen(name) == length, "a name of two lengths");
  w->last = member;
  w->seen++;
}

void ask(query_db *q, const std::vector<std::string> &arguments, const query_how &how) {
  for (const std::string &argument : arguments) {
    if (!query_select_as(q, argument.c_str(), how)) {
      fuzz::check(q->fault.code != query_fault_code::none, "a failed lookup without its fault");
      fuzz::check((q->fault.code == query_fault_code::bad_regexp) ==
                      (q->regexp_refusal != nullptr),
                  "a refused expression without its reason");
      continue;
    }
    for (size_t k = 0; k < q->selected_count; k++) {
      fuzz::check(q->selected[k] < q->index.token_count, "a token past the count");
      walk w = {q->member_count, 0, 0};
      uint32_t count = 0;
      if (!query_token_members(q, q->selected[k], each_member, &w, &count)) {
        fuzz::check(w.seen == 0, "half a list given before its damage");
        continue;
      }
      fuzz::check(w.seen == count, "a list of two lengths");
    }
  }
  for (uint32_t m = 0; m < q->member_count && m < 64; m++) {
    size_t length;
    const char *name = query_member_name(q, m, &length);
    fuzz::check(name == nullptr || strlen(name) == length, "a name of two lengths");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::input_reader in{data, data + size};
  uint8_t flags = in.byte();
  std::vector<std::string> arguments = fuzz::token_arguments(&in);
  int fd = memfd_create("query", MFD_CLOEXEC);
  if (fd < 0) return 0;
  size_t left = in.left();
  if (write(fd, in.p, left) != static_cast<ssize_t>(left)) {
    close(fd);
    return 0;
  }
  query_db q;
  bool returned = fuzz::guarded_run(
      [&] {
        query_how how;
        how.fixed = flags & 1;
        how.ignore_case = flags & 2;
        how.regexp = flags & 4;
        if (query_open_fd(&q, fd)) ask(&q, arguments, how);
        query_close(&q);
      },
      [] {});
  close(fd);
  fuzz::check(returned, "the query library reached a fatal path");
  return 0;
}
