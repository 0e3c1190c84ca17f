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

// Gives the terminal's or console window's title back when the crawl ends,
// however it ends.
struct TitleGuard {
  TitleGuard() = default;
  ~TitleGuard() { restoretitle(); }
  TitleGuard(const TitleGuard&) = delete;
  TitleGuard& operator=(const TitleGuard&) = delete;
};

// Whether standard output and standard input are a terminal or a console
// window, where a person reads and types: decided once, at the start of the
// run.
struct Console {
  bool output = false;
  bool input = false;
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
  say(prompt);
  Line line = readline();
  if (secret) {
    quiet.reset();
    if (console.output && console.input) say("\n");
  }
  switch (line.kind) {
    case Line::kEnd:
    case Line::kInterrupted:
      // Keep the shell's prompt or the message off the end of the question.
      if (console.output) say("\n");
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
    say(droppedlines(splitlines(more).size()) + "\n");
  }
  return line;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && asciispace(text.front())) text.remove_prefix(1);
  while (!text.empty() && asciispace(text.back())) text.remove_suffix(1);
  return text;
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
    line = trimmed(line);
    const std::string lower = asciilower(line);
    for (std::string_view name : {"cookie:", "host:", ":authority:"}) {
      if (!lower.starts_with(name)) continue;
      const std::string_view value = trimmed(line.substr(name.size()));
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

// The line that confirms the cookie received: its length in characters
// and the names of the cookies it holds, never a value.
std::string cookiereceived(std::string_view cookie) {
  if (cookie.empty()) return msg("no cookie given: the requests go without one");
  std::size_t length = 0;
  for (unsigned char c : cookie) length += (c & 0xC0) != 0x80;
  std::string names;
  for (std::string_view part = cookie; !part.empty();) {
    const size_t end = part.find(';');
    const std::string_view pair = part.substr(0, end);
    // A part without "=" may be a bare value: it is not shown.
    if (const size_t equals = pair.find('='); equals != std::string_view::npos) {
      const std::string_view name = trimmed(pair.substr(0, equals));
      if (!name.empty()) names += (names.empty() ? "" : ", ") + showcontrols(std::string(name));
    }
    if (end == std::string_view::npos) break;
    part.remove_prefix(end + 1);
  }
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
void asksettings(const Console& console, Settings& settings, bool askhost) {
  if (askhost) {
    say(msg("SEARCHHOST is not set, so the settings are asked here, for this run only; to skip "
            "these questions, set SEARCHHOST and SESSIONCOOKIE before starting the program.") +
        "\n");
  } else {
    say(msg("SESSIONCOOKIE is not set, so it is asked here, for this run only; to skip this "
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
    say(*reading.mistake + "\n");
  }
  while (true) {
    std::string rest;
    const Line answer =
        ask(console, msg(kCookiePrompt),
            msgkey("end of input at the question for the session cookie"), true, &rest);
    std::string cookie(trimmed(answer.text));
    if (!rest.empty()) {
      std::vector<std::string_view> lines = splitlines(rest);
      lines.insert(lines.begin(), answer.text);
      const HeaderBlock block = readheaderblock(lines);
      if (block.hascookie) {
        cookie = block.cookie;
        say(msg("took the cookie from the Cookie line of the pasted request headers and "
                "dropped their other lines") +
            "\n");
        if (!block.host.empty() &&
            asciilower(block.host) != asciilower(settings.searchhost.authority())) {
          say(msg("the pasted request headers are for the host {host}, while this run asks "
                  "{searchhost}, as SEARCHHOST says",
                  {{"host", showcontrols(validutf8(block.host))},
                   {"searchhost", settings.searchhost.authority()}}) +
              "\n");
        }
      } else {
        say(droppedlines(lines.size() - 1) + "\n");
      }
    }
    std::optional<std::string> mistake = cookiemistake(cookie, Source::kTyped);
    if (!mistake) {
      settings.sessioncookie = cookie;
      say(cookiereceived(cookie) + "\n");
      break;
    }
    say(*mistake + "\n");
  }
}

// The failure of a first page, answered with `answer`, without a total. The
// service answers a search from a session it does not know, or no longer
// knows, with a page of its own, or a redirect to its login page: the
// message says which answer came, and what to do about the cookie.
std::string nototal(const Response& answer, const Settings& settings) {
  const std::string status = std::to_string(answer.status);
  const std::string url = showcontrols(answer.redirect);
  if (settings.sessioncookie.empty()) {
    if (!url.empty()) {
      return msg(
          "the first result page holds no total number of books (HTTP status {status}, a "
          "redirect to {url}), and SESSIONCOOKIE is not set, while the library probably "
          "wants a logged-in session: log in to it in a browser and set SESSIONCOOKIE to "
          "the value of the Cookie header that the browser sends",
          {{"status", status}, {"url", url}});
    }
    return msg(
        "the first result page holds no total number of books (HTTP status {status}), and "
        "SESSIONCOOKIE is not set, while the library probably wants a logged-in session: "
        "log in to it in a browser and set SESSIONCOOKIE to the value of the Cookie header "
        "that the browser sends",
        {{"status", status}});
  }
  if (!url.empty()) {
    return msg(
        "the first result page holds no total number of books (HTTP status {status}, a "
        "redirect to {url}); if SESSIONCOOKIE has expired, copy a fresh one from the "
        "browser",
        {{"status", status}, {"url", url}});
  }
  return msg(
      "the first result page holds no total number of books (HTTP status {status}); if "
      "SESSIONCOOKIE has expired, copy a fresh one from the browser",
      {{"status", status}});
}

// True when `keyword` begins or ends with white space, as a pasted keyword
// may, an ideographic space among it.
bool aroundkeyword(std::string_view keyword) {
  constexpr std::string_view kIdeographic = "\u3000";
  if (keyword.empty()) return false;
  return asciispace(keyword.front()) || asciispace(keyword.back()) ||
         keyword.starts_with(kIdeographic) || keyword.ends_with(kIdeographic);
}

// The failure `text` of a listing from `startpage` that ended at `pagei`,
// followed by what ebook.bat holds of it and how to go on from there without
// losing it.
std::string howtogoon(const std::string& text, std::int64_t startpage, std::int64_t pagei) {
  const std::string next = std::to_string(pagei);
  if (pagei == startpage) {
    return msg(
        "{text}; ebook.bat holds no whole page of this run; give {page} as the start page "
        "to go on",
        {{"text", text}, {"page", next}});
  }
  const std::string first = std::to_string(startpage);
  if (pagei - 1 == startpage) {
    return msg(
        "{text}; ebook.bat holds page {first} whole; a new run replaces it, so rename it "
        "first, then give {page} as the start page to go on",
        {{"text", text}, {"first", first}, {"page", next}});
  }
  return msg(
      "{text}; ebook.bat holds pages {first} to {last} whole; a new run replaces it, so "
      "rename it first, then give {page} as the start page to go on",
      {{"text", text}, {"first", first}, {"last", std::to_string(pagei - 1)}, {"page", next}});
}

// The line that ends a completed run: how many books it listed, on how
// many pages, and where the listing went.
std::string listed(std::int64_t books, std::int64_t pages, const std::string& file) {
  const std::string b = std::to_string(books);
  const std::string p = std::to_string(pages);
  const std::initializer_list<Value> values = {{"books", b}, {"pages", p}, {"file", file}};
  if (books == 1) {
    return pages == 1 ? msg("listed {books} book on {pages} page in {file}", values)
                      : msg("listed {books} book on {pages} pages in {file}", values);
  }
  return pages == 1 ? msg("listed {books} books on {pages} page in {file}", values)
                    : msg("listed {books} books on {pages} pages in {file}", values);
}

}  // namespace

Plan pageplan(std::int64_t countnum, std::int64_t startpage) {
  const std::int64_t q = countnum / kBooksPerPage;
  const std::int64_t r = countnum % kBooksPerPage;
  return Plan{startpage > q + 1 ? q + 1 : startpage, r == 0 ? q + 1 : q + 2};
}

namespace {

[[noreturn]] void notanumber(std::string_view text) {
  throw Failure{kUsage, msg("the start page \"{page}\" is not a whole number: type digits, for "
                            "example 2",
                            {{"page", showcontrols(validutf8(text))}})};
}

}  // namespace

void checkstartpage(std::string_view text) {
  if (!readtypednumber(text)) notanumber(text);
}

std::int64_t readstartpage(std::string_view text) {
  const std::optional<TypedNumber> typed = readtypednumber(text);
  if (!typed) notanumber(text);
  const TypedNumber& number = *typed;
  // Accumulate towards the sign so that the lowest number fits too.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (char c : number.digits) {
    const int digit = c - '0';
    if (number.negative) {
      if (value < (kMin + digit) / 10) {
        throw Failure{kUsage, msg("the start page {page} is below the lowest page number this "
                                  "system can ask for",
                                  {{"page", showcontrols(std::string(text))}})};
      }
      value = value * 10 - digit;
    } else {
      if (value > (kMax - digit) / 10) return kMax;
      value = value * 10 + digit;
    }
  }
  return value;
}

std::int64_t promisedbooks(std::int64_t countnum, std::int64_t pagei) {
  const std::int64_t lastpage = countnum / kBooksPerPage + (countnum % kBooksPerPage != 0);
  if (pagei < 1 || pagei > lastpage) return 0;
  if (pagei < lastpage) return kBooksPerPage;
  return countnum - (lastpage - 1) * kBooksPerPage;
}

std::string EmptyPages::add(std::int64_t countnum, std::int64_t pagei, long status,
                            bool resultpage) {
  if (!runs.empty() && runs.back().second == pagei - 1) {
    runs.back().second = pagei;
  } else {
    runs.emplace_back(pagei, pagei);
  }
  // An expired session is answered with the service's login page, or a
  // redirect to it, or a refusal; a busy or failing service says so.
  expired = expired || status == 401 || status == 403 || (status >= 300 && status < 400) ||
            (status >= 200 && status < 300 && !resultpage);
  const std::int64_t promised = promisedbooks(countnum, pagei);
  const bool remainder = promised < kBooksPerPage;
  const std::string page = std::to_string(pagei);
  const std::string count = std::to_string(promised);
  const std::string code = std::to_string(status);
  if (remainder) {
    return msg(
        "page {page} held no books, although the total promises {count} on this last "
        "page (HTTP status {status})",
        {{"page", page}, {"count", count}, {"status", code}});
  }
  return msg(
      "page {page} held no books, although the total promises {count} (HTTP status "
      "{status})",
      {{"page", page}, {"count", count}, {"status", code}});
}

std::int64_t EmptyPages::count() const {
  std::int64_t pages = 0;
  for (const auto& [first, last] : runs) pages += last - first + 1;
  return pages;
}

std::string EmptyPages::summary() const {
  std::string pages;
  for (const auto& [first, last] : runs) {
    std::string run = std::to_string(first);
    if (last != first) {
      run = msg("{first} to {last}", {{"first", run}, {"last", std::to_string(last)}});
    }
    pages = pages.empty() ? run : msg("{list}, {item}", {{"list", pages}, {"item", run}});
  }
  const std::int64_t empty = count();
  const std::string total = std::to_string(empty);
  std::string line =
      empty == 1
          ? msg("{count} page of the listing held no books although the total promised some: "
                "page {pages}",
                {{"count", total}, {"pages", pages}})
          : msg("{count} pages of the listing held no books although the total promised some: "
                "pages {pages}",
                {{"count", total}, {"pages", pages}});
  if (expired) {
    line = msg("{text}; if SESSIONCOOKIE has expired, copy a fresh one from the browser",
               {{"text", line}});
  }
  return line;
}

Tally crawl(const Settings& settings, const Answers& answers, const Fetch& fetch, Receiver& console,
            Receiver& file) {
  const std::string& keyword = answers.keyword;
  const std::string encode_new_url = printablesafe(searchurl(settings.searchhost, keyword, 1));
  say(encode_new_url + "\n");
  const Header header = buildheader(encode_new_url, settings.searchhost, settings.sessioncookie);

  const Response first = fetch(searchrequest(keyword, 1), header);
  const std::optional<std::int64_t> countnum = readtotal(first.text);
  if (!countnum) throw Failure{kService, nototal(first, settings)};
  say("共 " + std::to_string(*countnum) + " 本\n");

  if (*countnum == 0 && aroundkeyword(keyword)) {
    report(
        msg("the keyword \"{keyword}\" begins or ends with white space, which was searched "
            "for too and may be why no book was found; type the keyword without it",
            {{"keyword", showcontrols(keyword)}}));
  }

  const std::int64_t startpage = readstartpage(answers.startpage);
  const Plan plan = pageplan(*countnum, startpage);
  Tally tally;
  if (plan.startpage != startpage) {
    tally.pulledback = true;
    report(
        msg("the start page {from} lies beyond the last page of the results; the listing "
            "starts from page {to} instead",
            {{"from", startpage == std::numeric_limits<std::int64_t>::max()
                          ? showcontrols(validutf8(trimmed(answers.startpage)))
                          : std::to_string(startpage)},
             {"to", std::to_string(plan.startpage)}}));
  }
  Receiver* const receivers[] = {&console, &file};
  for (Receiver* receiver : receivers) receiver->beginlisting();
  std::int64_t pagei = plan.startpage;
  const TitleGuard title;  // also when the crawl ends early
  try {
    for (; pagei < plan.endpage; ++pagei) {
      // A run of hundreds of pages scrolls its total away: the window's
      // title tells how far it has come.
      showtitle("ebooklist " + std::to_string(pagei) + "/" + std::to_string(plan.endpage - 1));
      for (Receiver* receiver : receivers) receiver->listpage(pagei);
      const Response answer = fetch(searchrequest(keyword, pagei), header);
      const std::vector<Book> books = findbooks(answer.text);
      // A service that turns to error pages part way (rate limiting, a login
      // page once the session ends) leaves pages empty; the run goes on as the
      // listing does, but says so on standard error, so that a short listing
      // is not taken for a whole one.
      if (books.empty() && promisedbooks(*countnum, pagei) > 0) {
        report(tally.emptypages.add(*countnum, pagei, answer.status, hastotal(answer.text)));
      }
      for (const Book& book : books) {
        for (Receiver* receiver : receivers) receiver->listbook(book);
      }
      tally.books += static_cast<std::int64_t>(books.size());
    }
    for (Receiver* receiver : receivers) receiver->endlisting();
    // Counted once the pages are done: a plan from far below page 1 spans
    // more pages than a 64-bit number holds, and never gets here.
    tally.pages = pagei - plan.startpage;
  } catch (Failure& failure) {
    // The obvious restart, the same run again, would replace the pages
    // already listed: the one line says what is kept and how to go on.
    failure.message = howtogoon(failure.message, plan.startpage, pagei);
    throw;
  }
  return tally;
}

bool run(bool witharguments) {
  if (witharguments) {
    report(
        msg("ebooklist takes no arguments and ignores them: its settings come from the "
            "environment or from its questions; its guide is man ebooklist, or README.txt "
            "beside ebooklist.exe"));
  }
  const Console console{isconsoleoutput(), isconsoleinput()};
  // At a terminal or console window, as a double-click opens one, settings
  // that are missing are asked for rather than failed on.
  const bool canask = console.input && console.output;
  Settings settings = readsettings(canask);
  const bool askhost = settings.searchhost.empty();
  const bool askcookie = canask && (askhost || !getsetting("SESSIONCOOKIE"));
  if (settings.cabundle.empty()) checksystemca(systemcafile());
  // The proxy is decided once, for every request of the run, and the client
  // made: before the banner, so that what cannot be used is said first,
  // unless the host is still to be asked for. A look-up of the system's
  // settings that it starts runs on while the questions are asked.
  std::optional<Client> client;
  if (!settings.searchhost.empty()) client.emplace(settings, decideproxy(settings.searchhost));
  FileListing file;  // checks first that the listing's encoding can be written
  ConsoleListing terminal(console.output);

  std::string banner;
  for (const char* line : kBanner) {
    banner += line;
    banner += '\n';
  }
  say(banner);
  if (askcookie) asksettings(console, settings, askhost);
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
  // The start page goes into messages only: text it cannot be read as is
  // shown with its bytes escaped.
  answers.startpage = answer.text.empty() ? std::string("1") : answer.text;
  if (answer.kind == Line::kNotText) answers.startpage = printablesafe(answer.text);
  // Its form is checked at once, so that a mistyped answer costs no request;
  // it is read as a number once the total is known.
  checkstartpage(answers.startpage);

  const Tally tally = crawl(
      settings, answers,
      [&client](const Request& request, const Header& header) {
        return client->fetch(request, header);
      },
      terminal, file);

  if (tally.emptypages.count() > 0) report(tally.emptypages.summary());
  if (file.lost() > 0) {
    const std::string count = std::to_string(file.lost());
    const std::string encoding = FileListing::encoding();
    const std::string cure = FileListing::encodingcure();
    const std::initializer_list<Value> lost = {
        {"count", count}, {"encoding", encoding}, {"cure", cure}};
    report(file.lost() == 1
               ? msg("{count} character of the listing became \"?\" in ebook.bat, since "
                     "{encoding} has no such character; to keep it, {cure}",
                     lost)
               : msg("{count} characters of the listing became \"?\" in ebook.bat, since "
                     "{encoding} has no such characters; to keep them, {cure}",
                     lost));
  }
  if (file.inutf8()) {
    report(
        msg("ebook.bat is written in UTF-8, since {encoding} cannot hold the listing's "
            "Chinese characters",
            {{"encoding", FileListing::encoding()}}));
  }
  report(listed(tally.books, tally.pages, showcontrols(inworkingfolder("ebook.bat"))));
  return tally.pulledback || tally.emptypages.count() > 0 || file.lost() > 0;
}

}  // namespace ebooklist
