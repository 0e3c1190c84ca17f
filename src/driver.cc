#include "driver.h"

#include <functional>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "client.h"
#include "failure.h"
#include "messages.h"
#include "platform.h"
#include "proxy.h"
#include "search.h"
#include "settings.h"
#include "text.h"

namespace ebooklist {

namespace {

constexpr const char* kBanner[] = {
    "                                                              ",
    "  ________      ____     ___      ___   ________    ___   ___ ",
    " |        |    /    \\    \\  \\    /  /  |        |  |   | /  / ",
    " |__    __|   /  __  \\    \\  \\  /  /   |   _____|  |   |/  /  ",
    "    |  |     |  /  \\  |    \\  \\/  /    |  |___     |      /   ",
    "    |  |     |  |  |  |     \\    /     |      |    |     /    ",
    "    |  |     |  |  |  |      \\  /      |   ___|    |     \\    ",
    "    |  |     |  |  |  |       \\/       |  |_____   |      \\   ",
    "    |  |     |  \\__/  |                |        |  |   |`\\  \\ ",
    "    |  |      \\      /                 |________|  |   | \\  \\ ",
    "    |__|       \\____/                              |___|  \\__\\",
    "   \\(  )/       \\(  )/       \\(  )/      \\(  )/     \\(  )/    ",
    "     ''           ''           ''          ''          ''     ",
    "                            '                                ",
};

constexpr char kKeywordPrompt[] = "输入搜索关键词,默认为python：    ";
constexpr char kStartPrompt[] = "输入起始页,默认为1：   ";

// Keeps what is typed off the screen for as long as it lives.
struct QuietInput {
  QuietInput() { echoinput(false); }
  ~QuietInput() { echoinput(true); }
  QuietInput(const QuietInput&) = delete;
  QuietInput& operator=(const QuietInput&) = delete;
};

// The lines of `text`, whatever their line endings: CR LF, LF or CR.
std::vector<std::string_view> splitlines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find_first_of("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    const size_t next = text.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1;
    text.remove_prefix(next);
  }
  return lines;
}

// The line that says that `count` lines which came with an answer were
// dropped.
std::string droppedlines(std::size_t count) {
  const std::string n = std::to_string(count);
  return count == 1 ? msg("{count} more line came with the answer and was dropped, so that it "
                          "answers no other question",
                          {{"count", n}})
                    : msg("{count} more lines came with the answer and were dropped, so that "
                          "they answer no other question",
                          {{"count", n}});
}

// Asks `prompt` and returns the line typed, as readline() gives it: UTF-8
// without its line ending, or the bytes of a line that is not valid text. A
// last line without a line feed still counts; end of input before any
// character is a usage Failure with the message `atend`. A `secret` answer
// is not echoed. At a terminal or console window, further lines pasted with
// the answer are dropped (waitinginput()): given back in `rest`, or else
// counted in a line of their own.
Line ask(const Console& console, std::string_view prompt, const char* atend, bool secret = false,
         std::string* rest = nullptr) {
  checkinterrupt();
  // The echo goes before the question shows, so that nothing typed as soon
  // as it does can be echoed; the Enter that was not echoed is made up for.
  std::optional<QuietInput> quiet;
  if (secret) quiet.emplace();
  console.say(prompt);
  Line line = readline();
  if (secret) {
    quiet.reset();
    if (console.output() && console.input()) console.say("\n");
  }
  switch (line.kind) {
    case Line::kEnd:
    case Line::kInterrupted:
      // Keep the shell's prompt or the message off the end of the question.
      if (console.output()) console.say("\n");
      if (line.kind == Line::kInterrupted) throw interruption();
      throw Failure{kUsage, msg(atend)};
    case Line::kFailed:
      throw Failure{kLocalOutput, msg("cannot read from the console: {reason}",
                                      {{"reason", systemreason(line.reason, line.code)}})};
    case Line::kLine:
    case Line::kNotText:
      break;
  }
  std::string more = waitinginput();
  if (rest != nullptr) {
    *rest = std::move(more);
  } else if (!more.empty()) {
    console.say(droppedlines(splitlines(more).size()) + "\n");
  }
  return line;
}

// What a block of request headers, as a browser's developer tools copy a
// request's, gives for the session: the value of its Cookie line (lines of
// it joined, as HTTP/2 may split them) and the host that its Host line, or
// ":authority:" for HTTP/2, names.
struct HeaderBlock {
  bool hascookie = false;
  std::string cookie;
  std::string host;
};

HeaderBlock readheaderblock(const std::vector<std::string_view>& lines) {
  HeaderBlock block;
  for (std::string_view line : lines) {
    line = trim(line);
    const std::string lower = asciilower(line);
    for (std::string_view name : {"cookie:", "host:", ":authority:"}) {
      if (!lower.starts_with(name)) continue;
      const std::string_view value = trim(line.substr(name.size()));
      if (name == "cookie:") {
        if (block.hascookie && !value.empty()) block.cookie += "; ";
        block.cookie += value;
        block.hascookie = true;
      } else {
        block.host = value;
      }
    }
  }
  return block;
}

// True when the host `pasted`, as written (host or host:port), names the
// service at `searchhost`: letter case aside, and with 443, the port of
// https, written or not.
bool samehost(std::string_view pasted, const Host& searchhost) {
  const std::optional<Host> host = readhost(pasted);
  return host && asciilower(host->name) == asciilower(searchhost.name) &&
         host->portnumber() == searchhost.portnumber();
}

// The line that confirms the cookie received: its length in characters
// and the names of the cookies it holds, never a value.
std::string cookiereceived(std::string_view cookie) {
  if (cookie.empty()) return msg("no cookie given: the requests go without one");
  std::size_t length = 0;
  for (unsigned char c : cookie) length += (c & 0xC0) != 0x80;
  std::string names;
  foreachentry(cookie, ";", [&](std::string_view pair) {
    // A part without "=" may be a bare value: it is not shown.
    if (const size_t equals = pair.find('='); equals != std::string_view::npos) {
      const std::string_view name = trim(pair.substr(0, equals));
      if (!name.empty()) names += (names.empty() ? "" : ", ") + showcontrols(std::string(name));
    }
  });
  const std::string n = std::to_string(length);
  if (names.empty()) return msg("received the cookie: {length} characters", {{"length", n}});
  return msg("received the cookie: {length} characters, holding the cookies {names}",
             {{"length", n}, {"names", names}});
}

constexpr const char* kHostPrompt =
    msgkey("The library's host name (SEARCHHOST), for example books.example.com: ");
constexpr const char* kCookiePrompt =
    msgkey("The session cookie (SESSIONCOOKIE), not shown as you type; Enter for none: ");

// The proxy for the search service at `searchhost`, decided once for the
// whole run, with the note on standard error when the run goes direct with
// only http_proxy set. What the environment decides is decided now, so that
// a proxy that cannot be used is said at once; otherwise the look-up of the
// system's settings starts now and its result is taken at the first request.
std::function<Proxy()> decideproxy(const Host& searchhost) {
  auto noted = [](Proxy proxy) {
    if (const std::optional<std::string> note = httpproxynote(getsetting, proxy)) report(*note);
    return proxy;
  };
  if (std::optional<Proxy> proxy = environmentproxy(getsetting, searchhost)) {
    return [proxy = noted(*proxy)] { return proxy; };
  }
  startsystemproxy(searchhost.origin() + "/");
  return [noted, searchhost] { return noted(systemsproxy(systemproxy(), searchhost)); };
}

// Asks for the settings missing at the console, each until its answer is
// one that the environment's value could be, and fills them in: the host
// when `askhost`, then the cookie. Nothing is kept beyond the run.
void asksettings(const Console& console, Settings& settings, bool askhost, bool askcookie) {
  if (askhost && !askcookie) {
    console.say(msg("SEARCHHOST is not set, so it is asked here, for this run only; to skip this "
                    "question, set SEARCHHOST before starting the program.") +
                "\n");
  } else if (askhost) {
    console.say(
        msg("SEARCHHOST is not set, so the settings are asked here, for this run only; to skip "
            "these questions, set SEARCHHOST and SESSIONCOOKIE before starting the program.") +
        "\n");
  } else {
    console.say(
        msg("SESSIONCOOKIE is not set, so it is asked here, for this run only; to skip this "
            "question, set SESSIONCOOKIE before starting the program.") +
        "\n");
  }
  while (askhost) {
    const Line host = ask(console, msg(kHostPrompt),
                          msgkey("end of input at the question for the library's host name"));
    // As an input method's full-width mode types it, too.
    HostReading reading = readsearchhost(halfwidth(host.text), Source::kTyped);
    if (!reading.mistake) {
      settings.searchhost = std::move(reading.host);
      break;
    }
    console.say(*reading.mistake + "\n");
  }
  while (askcookie) {
    std::string rest;
    const Line answer =
        ask(console, msg(kCookiePrompt),
            msgkey("end of input at the question for the session cookie"), true, &rest);
    std::string cookie(trim(answer.text));
    if (!rest.empty()) {
      std::vector<std::string_view> lines = splitlines(rest);
      lines.insert(lines.begin(), answer.text);
      const HeaderBlock block = readheaderblock(lines);
      if (block.hascookie) {
        cookie = block.cookie;
        console.say(msg("took the cookie from the Cookie line of the pasted request headers and "
                        "dropped their other lines") +
                    "\n");
        if (!block.host.empty() && !samehost(block.host, settings.searchhost)) {
          console.say(msg("the pasted request headers are for the host {host}, while this run asks "
                          "{searchhost}, as SEARCHHOST says",
                          {{"host", showcontrols(validutf8(block.host))},
                           {"searchhost", settings.searchhost.authority()}}) +
                      "\n");
        }
      } else {
        console.say(droppedlines(lines.size() - 1) + "\n");
      }
    }
    std::optional<std::string> mistake = cookiemistake(cookie, Source::kTyped);
    if (!mistake) {
      settings.sessioncookie = cookie;
      console.say(cookiereceived(cookie) + "\n");
      break;
    }
    console.say(*mistake + "\n");
  }
}

[[noreturn]] void notanumber(std::string_view text) {
  throw Failure{kUsage, msg("the start page \"{page}\" is not a whole number: type digits, for "
                            "example 2",
                            {{"page", showcontrols(validutf8(text))}})};
}

}  // namespace

StartPage readstartpage(std::string_view text) {
  const std::optional<TypedNumber> typed = readtypednumber(text);
  if (!typed) notanumber(text);
  StartPage start;
  start.shown = showcontrols(validutf8(trim(text)));
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::optional<std::int64_t> value =
      readnumber((typed->negative ? "-" : "") + typed->digits, kMin, kMax);
  if (value) {
    start.number = *value;
  } else if (!typed->negative) {
    // Digits that do not fit: a page past the last is the last page.
    start.number = kMax;
  } else {
    start.refused =
        msg("the start page {page} is below the lowest page number this "
            "system can ask for",
            {{"page", showcontrols(std::string(text))}});
  }
  return start;
}

bool run(bool witharguments) {
  if (witharguments) {
    report(
        msg("ebooklist takes no arguments and ignores them: its settings come from the "
            "environment or from its questions; its guide is man ebooklist, or README.txt "
            "beside ebooklist.exe"));
  }
  const Console console;
  // At a terminal or console window, as a double-click opens one, settings
  // that are missing are asked for rather than failed on.
  const bool canask = console.input() && console.output();
  Settings settings = readsettings(canask);
  const bool askhost = settings.searchhost.empty();
  // A cookie in the environment is kept, even when the host is asked for.
  const bool askcookie = canask && !getsetting("SESSIONCOOKIE");
  if (settings.cabundle.empty()) checksystemca(systemcafile());
  // The proxy is decided once, for every request of the run, and the client
  // made: before the banner, so that what cannot be used is said first,
  // unless the host is still to be asked for. A look-up of the system's
  // settings that it starts runs on while the questions are asked.
  std::optional<Client> client;
  if (!settings.searchhost.empty()) client.emplace(settings, decideproxy(settings.searchhost));
  FileListing file;  // checks first that the listing's encoding can be written
  ConsoleListing terminal(console);

  std::string banner;
  for (const char* line : kBanner) {
    banner += line;
    banner += '\n';
  }
  console.say(banner);
  // A missing host is asked for only where one can be: readsettings() failed on it elsewhere.
  if (askhost || askcookie) asksettings(console, settings, askhost, askcookie);
  if (!client) client.emplace(settings, decideproxy(settings.searchhost));
  // The two questions that follow are in Chinese whatever the messages'
  // language: a reader of the English messages is told what they ask.
  if (canask && std::string_view(translate(kHostPrompt)) == kHostPrompt) {
    report(
        msg("the two questions that follow, in Chinese, ask for the search keyword (Enter "
            "for python) and for the page to start from (Enter for 1)"));
  }

  const Line typed =
      ask(console, kKeywordPrompt, msgkey("end of input at the question for the search keyword"));
  if (typed.kind == Line::kNotText) {
    throw Failure{kUsage, msg("the search keyword is not valid {codeset} text",
                              {{"codeset", typed.codeset}})};
  }
  Answers answers;
  answers.keyword = typed.text.empty() ? std::string("python") : typed.text;
  const Line answer =
      ask(console, kStartPrompt, msgkey("end of input at the question for the start page"));
  // Text that the start page cannot be read as is shown with its bytes
  // escaped.
  std::string startpage = answer.text.empty() ? std::string("1") : answer.text;
  if (answer.kind == Line::kNotText) startpage = printablesafe(answer.text);
  // Read at once, so that a mistyped answer costs no request.
  answers.startpage = readstartpage(startpage);

  const Tally tally = crawl(
      settings, answers,
      [&client](const Request& request, const Header& header) {
        return client->fetch(request, header);
      },
      console, terminal, file);

  return closerun(tally, file);
}

}  // namespace ebooklist
