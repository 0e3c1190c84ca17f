// The console that a run writes to, decided once at its start, as one small
// object that the dialogue, the crawl and the console listing write
// through: whether standard output and standard input are a terminal or a
// console window, where a person reads and types; the text written to
// standard output; and the window's title, as a sign of progress. In a test
// it records what would have been written instead, in the order written.
//
// Text in and out is UTF-8.

#ifndef EBOOKLIST_CONSOLE_H_
#define EBOOKLIST_CONSOLE_H_

#include <string>
#include <string_view>
#include <vector>

namespace ebooklist {

class Console {
 public:
  // The process's own console, as startprocess() found it.
  Console();

  // A console that writes nothing and notes in `log` each text said, as
  // "say <text>", and each title shown, as "title <title>"; standard output
  // and input count as a terminal when `terminal`.
  explicit Console(std::vector<std::string>& log, bool terminal = false);

  // True when standard output (or input) is a terminal or a console window.
  bool output() const { return output_; }
  bool input() const { return input_; }

  // Writes `utf8` to standard output, or throws the Failure that says why it
  // could not: the interrupt, or a local output Failure with the system's
  // reason.
  void say(std::string_view utf8) const;

  // Writes `utf8` to standard output, ignoring any failure: what a run that
  // is already ending leaves on the console.
  void sayanyway(std::string_view utf8) const;

  // Shows `title` as the title of the terminal or console window, where
  // standard error is one (showtitle() in platform.h); restoretitle() gives
  // back the one that the first title replaced.
  void title(std::string_view title) const;
  void restoretitle() const;

 private:
  bool output_;
  bool input_;
  std::vector<std::string>* log_ = nullptr;
};

// Why a call of the platform failed, for a message: the system's words that
// it gave (`reason`), or where the system had none, its error number `code`.
std::string systemreason(const std::string& reason, long code);

}  // namespace ebooklist

#endif  // EBOOKLIST_CONSOLE_H_
