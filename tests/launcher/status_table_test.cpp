// The table of exit statuses is written three times: by --help
// (exit_status_table), in the README and in the manual page. The README and
// the page may say more than --help does, but each row opens with the words
// --help prints for that status, so that a change of one shows in the others.
#include "process.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

struct status_table {
    std::vector<std::pair<std::string, std::string>> rows;  // status, meaning
    std::string rule;  // which status counts when several apply
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string file_text(const char* path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The words of `text` as they compare: lower case, one space between words,
// no code marks (`--trace`).
std::string plain(const std::string& text) {
    std::string words;
    for (const char c : text) {
        if (c == '`') continue;
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!words.empty() && words.back() != ' ') words += ' ';
        } else {
            words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    if (!words.empty() && words.back() == ' ') words.pop_back();
    return words;
}

void add_to(std::string& text, const std::string& more) { text += " " + more; }

// --help's "Exit status:" part: a status in the first column and its
// meaning beside it, continued below; then the rule, from the first column.
status_table help_table(const std::string& help) {
    const std::regex status_line(R"(  (\d+(\+N)?) +(.*))");
    const std::regex continued(R"( {9}(.*))");
    const std::regex rule_line(R"(  (\S.*))");
    status_table t;
    bool in_table = false;
    for (const std::string& line : lines_of(help)) {
        std::smatch m;
        if (line == "Exit status:") in_table = true;
        else if (line.empty()) in_table = false;
        else if (!in_table) continue;
        else if (std::regex_match(line, m, status_line)) t.rows.emplace_back(m[1], m[3]);
        else if (std::regex_match(line, m, continued) && !t.rows.empty()) add_to(t.rows.back().second, m[1]);
        else if (std::regex_match(line, m, rule_line)) add_to(t.rule, m[1]);
    }
    return t;
}

// The README's "Exit status" table, "| status | meaning |", then the rule:
// the paragraph after it.
status_table readme_table(const std::string& readme) {
    const std::regex row(R"(\| *([^ |]+) *\| *(.*?) *\|)");
    status_table t;
    enum class at { before, table, gap, rule, after } where = at::before;
    for (const std::string& line : lines_of(readme)) {
        std::smatch m;
        if (line == "### Exit status") where = at::table;
        else if (where == at::table && std::regex_match(line, m, row) && m[1] != "Status" && m[1] != "---")
            t.rows.emplace_back(m[1], m[2]);
        else if (where == at::table && line.empty() && !t.rows.empty()) where = at::gap;
        else if ((where == at::gap || where == at::rule) && !line.empty()) {
            where = at::rule;
            add_to(t.rule, line);
        } else if (where == at::rule) where = at::after;
    }
    return t;
}

// A font macro's arguments, split at spaces outside double quotes.
std::vector<std::string> macro_arguments(const std::string& text) {
    std::vector<std::string> arguments;
    std::string argument;
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') quoted = !quoted;
        else if (c == ' ' && !quoted) {
            if (!argument.empty()) arguments.push_back(argument);
            argument.clear();
        } else {
            argument += c;
        }
    }
    if (!argument.empty()) arguments.push_back(argument);
    return arguments;
}

// One line of the page as it prints: a font macro's arguments (".B x" with
// spaces between them, ".BR a b" in alternating fonts without), font
// changes dropped, hyphens and quotes as such.
std::string roff_text(const std::string& line) {
    std::string text = line;
    if (line.starts_with(".")) {
        const std::size_t space = line.find(' ');
        const std::string macro = line.substr(1, space == std::string::npos ? std::string::npos : space - 1);
        const std::vector<std::string> arguments =
            macro_arguments(space == std::string::npos ? "" : line.substr(space + 1));
        text.clear();
        for (const std::string& argument : arguments)
            text += (text.empty() || macro.size() > 1 ? "" : " ") + argument;
    }
    text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
    text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
    text = std::regex_replace(text, std::regex(R"(\\\(aq)"), "'");
    return std::regex_replace(text, std::regex(R"(\\&)"), "");
}

// The page's EXIT STATUS section: each ".TP" a status (the line after it)
// and its meaning; then the rule, the first paragraph after them.
status_table manual_table(const std::string& page) {
    status_table t;
    enum class at { outside, section, tag, meaning, rule } where = at::outside;
    for (const std::string& line : lines_of(page)) {
        if (line.starts_with(".SH")) where = line == ".SH EXIT STATUS" ? at::section : at::outside;
        else if (where == at::outside) continue;
        else if (line == ".TP") where = at::tag;
        else if (line == ".PP") where = where == at::meaning ? at::rule : at::section;
        else if (where == at::tag) {
            std::string status = roff_text(line);
            std::erase(status, ' ');
            t.rows.emplace_back(status, "");
            where = at::meaning;
        } else if (where == at::meaning) add_to(t.rows.back().second, roff_text(line));
        else if (where == at::rule) add_to(t.rule, roff_text(line));
    }
    return t;
}

// Whether `text` opens with the words of `opening`, ending with a word.
bool opens_with(const std::string& text, const std::string& opening) {
    const std::string words = plain(text);
    const std::string first = plain(opening);
    return words.starts_with(first) &&
           (words.size() == first.size() || !std::isalnum(static_cast<unsigned char>(words[first.size()])));
}

void expect_same_table(const status_table& help, const status_table& other, const std::string& where) {
    std::vector<std::string> help_statuses;
    std::vector<std::string> statuses;
    for (const auto& row : help.rows) help_statuses.push_back(row.first);
    for (const auto& row : other.rows) statuses.push_back(row.first);
    ASSERT_EQ(statuses, help_statuses) << where;
    for (std::size_t i = 0; i < help.rows.size(); ++i)
        EXPECT_TRUE(opens_with(other.rows[i].second, help.rows[i].second))
            << where << ", status " << help.rows[i].first << ":\n  " << plain(other.rows[i].second)
            << "\ndoes not open with --help's\n  " << plain(help.rows[i].second);
    EXPECT_TRUE(opens_with(other.rule, help.rule))
        << where << ":\n  " << plain(other.rule) << "\ndoes not open with --help's\n  " << plain(help.rule);
}

}  // namespace

TEST(PipelineHost, HelpReadmeAndManualPageGiveEveryExitStatusInTheSameWords) {
    const status_table help = help_table(support::shell_output("'" PIPELINE_HOST "' --help"));
    std::vector<std::string> statuses;
    for (const auto& row : help.rows) statuses.push_back(row.first);
    ASSERT_EQ(statuses, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "128+N"}));
    ASSERT_FALSE(help.rule.empty());
    expect_same_table(help, readme_table(file_text(README)), "README");
    expect_same_table(help, manual_table(file_text(MANUAL_PAGE)), "manual page");
}
