// The manual page tovra-ctl(1): the tree's commands, options, defaults and environment, with the
// exit statuses, the other variables the program honours and a few examples.
#include <cstdio>
#include <string>

#include "cli/help.h"
#include "generators.h"
#include "walk.h"

namespace tovra::gen {
namespace {

// Text as roff reads it, kept to plain ASCII so that any formatter renders it without warnings:
// backslashes, hyphens and apostrophes escaped, every other character as a \[uXXXX] glyph.
std::string roff(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\\') {
        out += "\\e";
      } else if (c == '-') {
        out += "\\-";
      } else if (c == '\'') {
        out += "\\(aq";
      } else if (c >= 0x20 && c != 0x7f) {
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // The tree's texts are valid UTF-8 (its own tests check it): decode one scalar value.
    size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
    uint32_t code = c & (length == 4 ? 0x07 : length == 3 ? 0x0f : 0x1f);
    for (size_t k = 1; k < length && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    }
    char glyph[16];
    std::snprintf(glyph, sizeof glyph, "\\[u%04X]", code);
    out += glyph;
    i += length;
  }
  return out;
}

// A text line that roff never mistakes for a request.
std::string line(std::string_view text) {
  std::string escaped = roff(text);
  if (!escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'')) escaped = "\\&" + escaped;
  return escaped + "\n";
}

std::string bold(std::string_view text) { return "\\fB" + roff(text) + "\\fR"; }
std::string italic(std::string_view text) { return "\\fI" + roff(text) + "\\fR"; }

// How an argument is written in a list entry: "--name VALUE", "--name", "VALUE" or "[VALUE]...".
std::string argument_tag(const cli::ArgSpec& arg) {
  if (arg.kind == cli::ArgKind::Positional) {
    std::string name = italic(arg.value_name);
    if (!arg.required) name = "[" + name + "]";
    return arg.repeatable ? name + "..." : name;
  }
  std::string tag;
  if (arg.short_name != 0) tag = bold(std::string("-") + arg.short_name) + ", ";
  tag += bold("--" + std::string(arg.long_name));
  if (arg.kind == cli::ArgKind::Option) tag += " " + italic(arg.value_name);
  return tag;
}

std::string annotations(const cli::ArgSpec& arg) {
  std::string text;
  auto add = [&text](std::string note) {
    if (!text.empty()) text += ' ';
    text += note;
  };
  if (!arg.env.empty()) add("[env: " + std::string(arg.env) + "]");
  if (arg.default_value) add("[default: " + std::string(*arg.default_value) + "]");
  if (!arg.possible_values.empty()) {
    std::string values;
    for (std::string_view value : arg.possible_values) {
      values += (values.empty() ? "" : ", ") + std::string(value);
    }
    add("[possible values: " + values + "]");
  }
  return text;
}

// Prose for the top-level options, which carry no help text in the tree.
std::string_view global_option_text(std::string_view id) {
  if (id == "url") {
    return "Base URL of the proxy server, used exactly as given: each request goes to this text "
           "followed by /tovra/admin and the path of the operation.";
  }
  if (id == "token") {
    return "Administrator token, sent as a bearer token in the Authorization header. Prefer the "
           "environment variable: a value given on the command line can be seen by other users "
           "of the machine in the list of processes.";
  }
  if (id == "output") {
    return "Format of the answers: a text table for people, or indented JSON for scripts.";
  }
  return "";
}

std::string argument_entry(const cli::ArgSpec& arg, std::string_view text) {
  std::string entry = ".TP\n" + argument_tag(arg) + "\n";
  std::string body(text);
  std::string notes = annotations(arg);
  if (!notes.empty()) body += (body.empty() ? "" : " ") + notes;
  if (!body.empty()) entry += line(body);
  return entry;
}

std::string usage(const cli::CommandSpec& root, const Level& level) {
  cli::Level walked = cli::Level::top(root, std::string(root.name));
  const cli::CommandSpec* at = &root;
  for (std::string_view name : level.path) {
    const cli::CommandSpec* found = nullptr;
    cli::for_each_subcommand(*at, [&](const cli::CommandSpec& sub) {
      if (sub.name == name) found = &sub;
    });
    walked = walked.child(*found);  // the path comes from the same tree
    at = found;
  }
  return cli::usage_line(walked).plain_text();
}

constexpr std::string_view kOtherEnvironment = R"ROFF(.TP
.B NO_COLOR
When set to a non-empty value, help texts and usage errors are written without colours.
.TP
.BR CLICOLOR_FORCE ", " CLICOLOR ", " TERM ", " CI
Otherwise colours are used when CLICOLOR_FORCE is set to a non-empty value; never when CLICOLOR
is 0 or the stream is not a terminal; and on a terminal when TERM is not \(lqdumb\(rq, CLICOLOR is
set, or CI is set.
.TP
.BR HTTP_PROXY ", " HTTPS_PROXY ", " ALL_PROXY ", " NO_PROXY
Proxies for http and https base URLs, the proxy for both, and the hosts reached directly; the
lower-case spellings are read when the upper-case variable is not set. Ignored when
REQUEST_METHOD is set.
.TP
.BR SSL_CERT_FILE ", " SSL_CERT_DIR
A file and a colon-separated list of directories of trusted certificates, read instead of the
system's certificate store.
)ROFF";

constexpr std::string_view kTail = R"ROFF(.SH EXIT STATUS
.TP
.B 0
Success; also help or version asked for, and a cleanup cancelled at its prompt.
.TP
.B 1
The operation failed: the server could not be reached, answered with an error, or gave an answer
that could not be read. The reason is written to standard error on a line beginning with
\(lqErreur : \(rq, followed by its causes.
.TP
.B 2
Usage error; also the help of a command shown because nothing was given to it.
.SH EXAMPLES
Read the token without echoing it, then list the first twenty users:
.PP
.RS 4
.nf
read \-rs TOVRA_ADMIN_TOKEN && export TOVRA_ADMIN_TOKEN
export TOVRA_URL=https://proxy.example:3000
tovra\-ctl users list \-\-limit 20
.fi
.RE
.PP
Create a user and keep the answer as JSON; the one-time API key is also written to standard
error:
.PP
.RS 4
.nf
tovra\-ctl \-\-output json users create \-\-name alice \-\-email alice@example.org
.fi
.RE
.PP
A negative number is attached to its option with \(lq=\(rq:
.PP
.RS 4
.nf
tovra\-ctl users update "$id" \-\-quota=\-1 \-\-active true
.fi
.RE
.PP
Read the deletions recorded since a moment, and purge without the prompt:
.PP
.RS 4
.nf
tovra\-ctl audit\-log \-\-action delete \-\-since 2025\-01\-31T08:00:00Z
tovra\-ctl cleanup \-\-yes
.fi
.RE
.SH NOTES
No configuration file is read and nothing is stored locally. To try the commands without a
proxy server,
.B tovra\-sandbox
serves a local stand-in of the administration API with sample data; see
.BR "tovra\-sandbox \-\-help" .
)ROFF";

}  // namespace

Expected<std::string, std::string> man_page(const cli::CommandSpec& root, std::string_view date) {
  std::vector<Level> levels = all_levels(root);
  std::string page;
  page += ".\\\" Manual page of tovra-ctl, generated from the program's command tree.\n";
  page += ".TH TOVRA\\-CTL 1 " + std::string(date) + " \"tovra\\-ctl " + roff(cli::kVersion) +
          "\" \"User Commands\"\n";
  page += ".SH NAME\n" + roff(root.name) + " \\- " + roff(root.about) + "\n";

  page += ".SH SYNOPSIS\n";
  page += line(usage(root, levels[0]));
  page += ".br\n" + line(std::string(root.name) + " [COMMAND] --help");
  page += ".br\n" + line(std::string(root.name) + " --version");

  page += ".SH DESCRIPTION\n";
  page += line(
      "tovra-ctl is the administration client of the tovra-ai-proxy server. Each run performs one "
      "operation on the server's administration API, under the path /tovra/admin of the base "
      "URL, authenticated by the administrator token, and prints the answer on standard output, "
      "as a table or as indented JSON.");
  page += ".PP\n";
  page += line(
      "Standard output carries only answers: errors, the one-time API key that users create and "
      "users rotate-key show, and the confirmation prompt of cleanup go to standard error, so "
      "that JSON output stays usable in pipelines.");
  page += ".PP\n";
  page += line(
      "The global options below go before the command group; written after it, they are usage "
      "errors. An option's value is the next word or is attached with \"=\"; a negative number "
      "must be attached (--quota=-1).");
  page += ".PP\n";
  page += line("Every command accepts -h, --help (\"" + std::string(cli::kHelpFlag.help) +
               "\") and -V, --version (\"" + std::string(cli::kVersionFlag.help) +
               "\"). Every command with subcommands also has the subcommand help [COMMAND]... (\"" +
               std::string(cli::kHelpCommand.about) + "\").");

  page += ".SH OPTIONS\n";
  for (const cli::ArgSpec* arg : options_of(root)) {
    page += argument_entry(*arg, arg->help.empty() ? global_option_text(arg->id) : arg->help);
  }

  page += ".SH COMMANDS\n";
  for (size_t i = 1; i < levels.size(); ++i) {
    const Level& level = levels[i];
    if (level.is_help()) continue;
    const cli::CommandSpec& command = *level.command;
    if (level.path.size() == 1) {
      page += ".SS " + roff(command.name) + "\n";
      if (!command.about.empty()) page += line(command.about);
    }
    if (!subcommands_of(command).empty()) continue;
    page += ".TP\n" + bold(usage(root, level)) + "\n";
    if (level.path.size() > 1 && !command.about.empty()) page += line(command.about);
    bool has_arguments = false;
    std::string entries;
    for (const cli::ArgSpec& arg : command.args) {
      entries += argument_entry(arg, arg.help);
      has_arguments = true;
    }
    // The arguments of one command as a compact list under its usage line.
    if (has_arguments) page += ".RS\n.PD 0\n" + entries + ".PD\n.RE\n";
  }

  page += ".SH ENVIRONMENT\n";
  for (const cli::ArgSpec* arg : options_of(root)) {
    if (arg->env.empty()) continue;
    // Only names and defaults appear here: a page never holds the value of a variable.
    std::string text =
        "Value of --" + std::string(arg->long_name) + " when that option is not given.";
    if (arg->default_value) text += " Default: " + std::string(*arg->default_value) + ".";
    if (!arg->possible_values.empty()) {
      std::string values;
      for (std::string_view value : arg->possible_values) {
        values += (values.empty() ? "" : ", ") + std::string(value);
      }
      text += " Possible values: " + values + ".";
    }
    page += ".TP\n.B " + roff(arg->env) + "\n" + line(text);
  }
  page += kOtherEnvironment;
  page += kTail;
  return page;
}

}  // namespace tovra::gen
