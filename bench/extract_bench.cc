// Finding the book entries of a page: the linear scan (findbooks) side by side
// with PCRE2's JIT backtracking match of the same pattern, match after match
// (findbooksbacktracking), and on small pages with PCRE2's interpreter, a
// plain backtracking matcher without the JIT's shortcuts (no match limit).
//
//   realistic_*     result pages as the service sends them: a head, then per
//                   book a cover link and a title link whose title="" opens
//                   the next, indented line (15 books in about 30 KB)
//   words_*         a line of calls, each followed by a long run of words and
//                   spaces and no title, closed by one '"'; then one book
//   calls_*         a line of nothing but calls, closed by one '"'; then one
//                   book
//
// A plain backtracking matcher needs time that grows with the square of the
// line on the last two (the interpreter needs many seconds for a 16 KB words
// page), so the interpreter runs on them only at a few KB. PCRE2's JIT avoids
// most of the repeated work with its own early-fail shortcut and runs on every
// page, but on a line of several MB it reaches its match limit and gives up.
// Every page's result is checked against the entries it was made with. After
// the usual table, a summary gives the figures that matter as ratios from this
// run (best CPU time of each benchmark).
//
//   build-ex/bench/extract_bench [--benchmark_repetitions=N ...]

#define PCRE2_CODE_UNIT_WIDTH 8
#include <benchmark/benchmark.h>
#include <pcre2.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "failure.h"
#include "results-reference.h"
#include "results.h"
#include "text.h"

namespace {

using ebooklist::Book;

struct Page {
  std::string text;
  std::vector<Book> books;  // what the page holds
};

constexpr size_t kKB = 1024;
constexpr size_t kMB = 1024 * 1024;

const char* const kTitles[] = {"Python编程：从入门到实践", "流畅的Python",
                               "利用Python进行数据分析",   "深入理解计算机系统",
                               "算法导论（原书第3版）",    "C++ Primer 中文版（第5版）",
                               "Effective Modern C++",     "机器学习实战 &amp; 案例",
                               "数据结构与算法分析",       "计算机网络：自顶向下方法"};
const char* const kAuthors[] = {"埃里克·马瑟斯", "卢西亚诺·拉马略", "韦斯·麦金尼",
                                "兰德尔·布莱恩特", "托马斯·科尔曼"};

std::string head() {
  std::string text =
      "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
      "<title>电子书检索结果</title>\n"
      "<link rel=\"stylesheet\" href=\"/ebook/css/search.css?v=20200211\">\n"
      "<script src=\"/ebook/js/jquery-1.11.3.min.js\"></script>\n"
      "<script type=\"text/javascript\">\n"
      "  function toview(id) { window.open('/ebook/web/view?id=' + id, '_blank'); }\n"
      "  function gopage(page) { document.forms['searchForm'].currentPage.value = page;\n"
      "    document.forms['searchForm'].submit(); }\n"
      "</script>\n</head>\n<body>\n"
      "<div class=\"header\"><div class=\"logo\"><a href=\"/ebook/\">电子书库</a></div>\n"
      "  <form name=\"searchForm\" action=\"/ebook/web/search/search4HomePage\" method=\"get\">\n"
      "    <input type=\"text\" name=\"keywords\" value=\"python\">\n"
      "    <input type=\"hidden\" name=\"currentPage\" value=\"1\">\n"
      "    <button type=\"submit\">检索</button>\n  </form>\n</div>\n"
      "<div class=\"result-info\">为您找到相关结果共1234本，用时0.02秒</div>\n"
      "<ul class=\"book-list\">\n";
  return text;
}

// One book's markup, about 1.9 KB, of which one call pairs with the title.
std::string bookblock(int n, std::vector<Book>& books) {
  const std::string id = std::to_string(10000000 + n * 7919 % 9000000);
  const std::string title = kTitles[n % 10];
  const std::string author = kAuthors[n % 5];
  std::string summary;
  while (summary.size() < 1200) {
    summary += "本书是一本针对所有层次的" + title.substr(0, 6) +
               "读者而作的入门书，全书分两部分：第一部分介绍基本概念，"
               "第二部分将理论付诸实践。";
  }
  books.push_back(Book{id, title});
  return "  <li class=\"book-item\">\n"
         "    <div class=\"cover\">\n"
         "      <a href=\"javascript:void(0);\" onclick=\"toview('" +
         id + "')\"><img src=\"/ebook/cover/" + id +
         ".jpg\" alt=\"\" width=\"120\" height=\"160\"></a>\n"
         "    </div>\n"
         "    <div class=\"info\">\n"
         "      <h3><a href=\"javascript:void(0);\" onclick=\"toview('" +
         id +
         "')\"\n"
         "          title=\"" +
         title + "\">" + title +
         "</a></h3>\n"
         "      <p class=\"author\">作者：" +
         author +
         " 著</p>\n"
         "      <p class=\"publisher\">出版社：人民邮电出版社　出版日期：2019-05-01</p>\n"
         "      <p class=\"isbn\">ISBN：978-7-115-" +
         std::to_string(40000 + n) +
         "-1</p>\n"
         "      <p class=\"summary\">" +
         summary +
         "</p>\n"
         "      <div class=\"ops\"><a class=\"btn\" href=\"javascript:void(0);\" "
         "onclick=\"toview('" +
         id + "')\">在线阅读</a> <a class=\"btn\" href=\"/ebook/download?id=" + id +
         "\">下载</a></div>\n"
         "    </div>\n"
         "  </li>\n";
}

Page realistic(size_t size) {
  Page page;
  page.text = head();
  for (int n = 0; page.text.size() < size - 600; ++n) page.text += bookblock(n, page.books);
  page.text +=
      "</ul>\n<div class=\"pager\"><a href=\"javascript:gopage(2)\">下一页</a></div>\n"
      "</body>\n</html>\n";
  return page;
}

// Ends a pathological line with its one '"' and adds one real book after it.
void closeline(Page& page) {
  page.text += "\"\n<li><a onclick=\"toview('999')\"\n    title=\"最后一本\">最后一本</a></li>\n";
  page.books = {Book{"999", "最后一本"}};
}

Page words(size_t size) {
  const std::string run =
      "lorem ipsum dolor sit amet 中文 字符 consectetur adipiscing elit sed do eiusmod ";
  Page page;
  for (int n = 0; page.text.size() < size - 100; ++n) {
    page.text += "toview('" + std::to_string(n) + "') ";
    const size_t end = std::min(page.text.size() + 1000, size - 100);
    while (page.text.size() < end) page.text += run;
  }
  closeline(page);
  return page;
}

Page calls(size_t size) {
  Page page;
  for (int n = 0; page.text.size() < size - 100; ++n) {
    page.text += "toview('" + std::to_string(n) + "') ";
  }
  closeline(page);
  return page;
}

// The book pattern run by PCRE2's interpreter, with no match or depth limit.
std::vector<Book> findbooksinterpreted(std::string_view page) {
  struct Interpreter {
    Interpreter() {
      pcre2_compile_context* compile = pcre2_compile_context_create(nullptr);
      pcre2_set_newline(compile, PCRE2_NEWLINE_LF);
      int error = 0;
      PCRE2_SIZE offset = 0;
      code = pcre2_compile(
          reinterpret_cast<PCRE2_SPTR>("toview\\('(\\d+).+?[\\w\\s]*?title=\"(.*?)\""),
          PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &error, &offset, compile);
      pcre2_compile_context_free(compile);
      context = pcre2_match_context_create(nullptr);
      pcre2_set_match_limit(context, UINT32_MAX);
      pcre2_set_depth_limit(context, UINT32_MAX);
      data = pcre2_match_data_create_from_pattern(code, nullptr);
    }
    ~Interpreter() {
      pcre2_match_data_free(data);
      pcre2_match_context_free(context);
      pcre2_code_free(code);
    }
    pcre2_code* code;
    pcre2_match_context* context;
    pcre2_match_data* data;
  };
  static const Interpreter interpreter;
  std::vector<Book> books;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(interpreter.data);
  size_t start = 0;
  while (start < page.size() &&
         pcre2_match(interpreter.code, reinterpret_cast<PCRE2_SPTR>(page.data()), page.size(),
                     start, 0, interpreter.data, interpreter.context) >= 0) {
    books.push_back(Book{std::string(page.substr(ovector[2], ovector[3] - ovector[2])),
                         std::string(page.substr(ovector[4], ovector[5] - ovector[4]))});
    start = ovector[1];
  }
  return books;
}

using Finder = std::vector<Book> (*)(std::string_view);

void measure(benchmark::State& state, const Page* page, Finder find) {
  try {
    if (find(page->text) != page->books) {
      state.SkipWithError("wrong entries");
      return;
    }
  } catch (const ebooklist::Failure& failure) {
    // The JIT stops with "match limit exceeded" on a line of several MB.
    state.SkipWithError(("gave up: " + failure.message).c_str());
    return;
  }
  std::vector<Book> books;
  for (auto _ : state) {
    books = find(page->text);
    benchmark::DoNotOptimize(books.data());
  }
  if (books != page->books) state.SkipWithError("wrong entries");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page->text.size()));
  state.counters["books"] = static_cast<double>(books.size());
  // Seconds per megabyte, shown by the table in ms (m) or us (u).
  state.counters["per_MB"] = benchmark::Counter(
      static_cast<double>(page->text.size()) / kMB,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Keeps each benchmark's best time per iteration for the summary.
class Reporter : public benchmark::ConsoleReporter {
 public:
  Reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) {
        continue;
      }
      // CPU time: the machine may be shared, and the scan does no waiting.
      const double seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
      auto [at, fresh] = best.emplace(run.benchmark_name(), seconds);
      if (!fresh) at->second = std::min(at->second, seconds);
    }
    for (const Run& run : runs) {
      if (run.error_occurred) failed[run.benchmark_name()] = run.error_message;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> best;
  std::map<std::string, std::string> failed;
};

}  // namespace

int main(int argc, char** argv) {
  struct Case {
    std::string name;
    Page page;
    bool jit;
    bool interpreter;
  };
  std::vector<Case> cases;
  cases.push_back({"realistic_30KB", realistic(30 * kKB), true, false});
  cases.push_back({"realistic_1MB", realistic(kMB), true, false});
  for (auto [kind, make] : {std::pair{"words", &words}, std::pair{"calls", &calls}}) {
    const std::string name = kind;
    cases.push_back({name + "_2KB", make(2 * kKB), false, true});
    cases.push_back({name + "_4KB", make(4 * kKB), false, true});
    cases.push_back({name + "_1MB", make(kMB), true, false});
    cases.push_back({name + "_10MB", make(10 * kMB), true, false});
  }
  // Repaired as the client repairs a body; the pages are UTF-8 already, and
  // any change would show as wrong entries.
  for (Case& c : cases) c.page.text = ebooklist::validutf8(c.page.text);
  for (const Case& c : cases) {
    benchmark::RegisterBenchmark((c.name + "/linear").c_str(), measure, &c.page,
                                 &ebooklist::findbooks)
        ->Unit(benchmark::kMicrosecond);
    if (c.jit) {
      benchmark::RegisterBenchmark((c.name + "/backtracking").c_str(), measure, &c.page,
                                   &ebooklist::findbooksbacktracking)
          ->Unit(benchmark::kMicrosecond);
    }
    if (c.interpreter) {
      benchmark::RegisterBenchmark((c.name + "/interpreter").c_str(), measure, &c.page,
                                   &findbooksinterpreted)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto time = [&](const std::string& name) {
    auto at = reporter.best.find(name);
    return at == reporter.best.end() ? 0.0 : at->second;
  };
  auto permb = [&](const std::string& name, size_t size) {
    return time(name) * 1e3 / (static_cast<double>(size) / kMB);
  };
  std::printf("\nSummary (best CPU time per iteration of each benchmark):\n");
  for (const char* size : {"30KB", "1MB"}) {
    const std::string name = std::string("realistic_") + size;
    const double linear = time(name + "/linear");
    const double backtracking = time(name + "/backtracking");
    if (linear > 0 && backtracking > 0) {
      std::printf("  %-15s linear %9.1f us, backtracking %9.1f us: linear/backtracking %.2f\n",
                  name.c_str(), linear * 1e6, backtracking * 1e6, linear / backtracking);
    }
  }
  for (const char* kind : {"words", "calls"}) {
    const std::string name = kind;
    for (const char* engine : {"linear", "backtracking"}) {
      const double one = permb(name + "_1MB/" + engine, kMB);
      const double ten = permb(name + "_10MB/" + engine, 10 * kMB);
      const auto gaveup = reporter.failed.find(name + "_10MB/" + engine);
      if (gaveup != reporter.failed.end() && one > 0) {
        std::printf("  %-6s %-13s %7.2f ms/MB at 1 MB; at 10 MB: %s\n", kind, engine, one,
                    gaveup->second.c_str());
      } else if (one > 0 && ten > 0) {
        std::printf(
            "  %-6s %-13s %7.2f ms/MB at 1 MB, %7.2f ms/MB at 10 MB (10 MB / 1 MB %.2f); "
            "10 MB page in %.1f ms\n",
            kind, engine, one, ten, ten / one, time(name + "_10MB/" + engine) * 1e3);
      }
    }
    const double small = permb(name + "_2KB/interpreter", 2 * kKB);
    const double large = permb(name + "_4KB/interpreter", 4 * kKB);
    if (small > 0 && large > 0) {
      std::printf(
          "  %-6s %-13s %7.0f ms/MB at 2 KB, %7.0f ms/MB at 4 KB (4 KB / 2 KB %.2f); "
          "linear at 4 KB %.2f ms/MB\n",
          kind, "interpreter", small, large, large / small, permb(name + "_4KB/linear", 4 * kKB));
    }
  }
  return 0;
}
