// ebooklist: lists the e-books that the library's search finds for a keyword,
// on the console and in "ebook.bat".

#include <curl/curl.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "driver.h"
#include "failure.h"

int main() {
  std::setlocale(LC_ALL, "");
  // TLS session secrets never go to a file, whatever the environment says.
  unsetenv("SSLKEYLOGFILE");
  // A closed pipe on standard output is reported as a failed write.
  std::signal(SIGPIPE, SIG_IGN);
  curl_global_init(CURL_GLOBAL_DEFAULT);

  int status = ebooklist::kCompleted;
  std::string message;
  try {
    ebooklist::catchinterrupt();
    ebooklist::run();
  } catch (const ebooklist::Failure& failure) {
    status = failure.status;
    message = failure.message;
  } catch (const std::bad_alloc&) {
    status = ebooklist::kInternal;
    message = "out of memory";
  } catch (const std::exception& error) {
    // Any other exception is a fault of the program: reported, never abort().
    status = ebooklist::kInternal;
    message = error.what();
  } catch (...) {
    status = ebooklist::kInternal;
    message = "internal error";
  }
  curl_global_cleanup();
  if (status != ebooklist::kCompleted) {
    message = "ebooklist: " + message + "\n";
    [[maybe_unused]] ssize_t ignored = write(STDERR_FILENO, message.data(), message.size());
  }
  return status;
}
