/*
 * Sorts captured standard error into file names and program messages, and turns such a name into a
 * path below a given directory.
 */
#include "tests/support/index_reads.h"

#include "tests/support/process.h"

index_reads split_reads(const std::string &err, const std::string &program) {
  const std::string message = program + ": ";
  index_reads out;
  for (size_t at = 0, nl; at < err.size(); at = nl + 1) {
    nl = err.find('\n', at);
    // An unfinished last line still counts; nl + 1 then lies past the end and stops the loop.
    if (nl == std::string::npos) nl = err.size();
    std::string line = err.substr(at, nl - at);
    if (line.compare(0, message.size(), message) == 0)
      out.messages += line + "\n";
    else
      out.names.push_back(line);
  }
  return out;
}

std::string name_below(const std::string &name, const std::string &cwd, const std::string &top) {
  // The components of the absolute name, ".." taken back as it comes: the
  // program climbs by nodes of real directories, never through a link.
  std::string whole = name[0] == '/' ? name : real_path(cwd) + "/" + name;
  std::vector<std::string> parts;
  // With cwd "/t/a", "../b/./c.h" leaves t, b, c.h, so top "/t" gives "b/c.h".
  for (size_t at = 0, slash; at <= whole.size(); at = slash + 1) {
    slash = whole.find('/', at);
    if (slash == std::string::npos) slash = whole.size();
    std::string part = whole.substr(at, slash - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
  }
  std::string path;
  for (const std::string &part : parts) path += "/" + part;
  // The slash at the end keeps "/t/ab" from passing as a name below "/t/a".
  const std::string prefix = real_path(top) + "/";
  return path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path;
}
