// A fresh folder under /tmp that receives the TEMBRA stand-in's call trace: every server
// started after this object exists writes one line per call it answers, beginning with the
// member name and a TAB. The folder goes with everything in it when the object does, so a
// fixture that quits its servers first (in TearDown or its destructor body) removes nothing
// a server still writes to.
#pragma once

#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

class TembraTrace {
 public:
  // The folder is "/tmp/<prefix>XXXXXX"; the trace is `traceName` inside it (its folder is
  // the caller's to make). Made() says whether the folder exists.
  explicit TembraTrace(const std::string& prefix, const std::string& traceName = "trace.txt") {
    std::string tmpl = "/tmp/" + prefix + "XXXXXX";
    if (!mkdtemp(tmpl.data())) return;
    folder_ = tmpl;
    trace_ = (folder_ / traceName).string();
    setenv("TEMBRA_TRACE", trace_.c_str(), 1);
  }
  ~TembraTrace() {
    std::error_code ec;
    if (!keep_ && !folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  TembraTrace(const TembraTrace&) = delete;
  TembraTrace& operator=(const TembraTrace&) = delete;

  bool Made() const { return !folder_.empty(); }
  // Leaves the folder behind, for readers after this process.
  void Keep() { keep_ = true; }
  const std::filesystem::path& Folder() const { return folder_; }
  const std::string& Path() const { return trace_; }

  // Calls of one member answered so far.
  int Calls(const std::string& member) const {
    std::ifstream in(trace_);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind(member + "\t", 0) == 0;
    return n;
  }
  // All calls answered so far (lines of the trace).
  size_t AllCalls() const {
    std::ifstream in(trace_);
    size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

 private:
  std::filesystem::path folder_;
  std::string trace_;
  bool keep_ = false;
};
