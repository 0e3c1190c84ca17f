// ebooklist: lists the e-books that the library's search finds for a keyword,
// on the console and in "ebook.bat".

#include <exception>
#include <new>
#include <string>

#include "client.h"
#include "driver.h"
#include "failure.h"
#include "messages.h"
#include "platform.h"

int main(int argc, char**) {
  int status = ebooklist::kCompleted;
  bool warned = false;
  std::string message;
  try {
    // First, so that the environment the HTTP client reads is already set.
    if (!ebooklist::startprocess()) {
      throw ebooklist::Failure{ebooklist::kInternal,
                               ebooklist::msg("cannot set up the Ctrl-C handler")};
    }
    const ebooklist::ClientLibrary library;
    warned = ebooklist::run(argc > 1);
  } catch (const ebooklist::Failure& failure) {
    status = failure.status;
    message = failure.message;
  } catch (const std::bad_alloc&) {
    status = ebooklist::kInternal;
    message = ebooklist::msg("out of memory");
  } catch (const std::exception& error) {
    status = ebooklist::kInternal;
    message = ebooklist::msg("internal error: {reason}", {{"reason", error.what()}});
  } catch (...) {
    status = ebooklist::kInternal;
    message = ebooklist::msg("internal error");
  }
  if (status == ebooklist::kCompleted) {
    // A warning would close with a double-clicked run's window, unread.
    if (warned) ebooklist::holdwindow(ebooklist::msg("Press Enter to close this window."));
    return status;
  }
  ebooklist::report(message);
  if (status == ebooklist::kInterruptedByUser) ebooklist::endinterrupted(status);
  ebooklist::holdwindow(ebooklist::msg("Press Enter to close this window."));
  return status;
}
