#include "console.h"

#include "failure.h"
#include "messages.h"
#include "platform.h"

namespace ebooklist {

Console::Console() : output_(isconsoleoutput()), input_(isconsoleinput()) {}

Console::Console(std::vector<std::string>& log, bool terminal)
    : output_(terminal), input_(terminal), log_(&log) {}

void Console::say(std::string_view utf8) const {
  if (log_ != nullptr) {
    log_->push_back("say " + std::string(utf8));
    return;
  }
  const Outcome outcome = writeconsole(utf8);
  if (outcome.kind == Outcome::kInterrupted) throw interruption();
  if (outcome.kind != Outcome::kDone) {
    throw Failure{kLocalOutput, msg("cannot write to the console: {reason}",
                                    {{"reason", systemreason(outcome.reason, outcome.code)}})};
  }
}

void Console::sayanyway(std::string_view utf8) const {
  if (log_ != nullptr) {
    log_->push_back("say " + std::string(utf8));
    return;
  }
  writeconsole(utf8);
}

void Console::title(std::string_view title) const {
  if (log_ != nullptr) {
    log_->push_back("title " + std::string(title));
    return;
  }
  showtitle(title);
}

void Console::restoretitle() const {
  if (log_ == nullptr) ebooklist::restoretitle();
}

std::string systemreason(const std::string& reason, long code) {
  if (!reason.empty()) return reason;
  return msg("error {code}", {{"code", std::to_string(code)}});
}

}  // namespace ebooklist
