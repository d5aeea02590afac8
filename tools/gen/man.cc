// The manual page tovra-ctl(1): the tree's commands, options, defaults and environment, what
// each command does on the server, the URL, proxy and certificate rules, the exit statuses and
// recipes.
#include <cstdio>
#include <string>

#include "base/version.h"
#include "cli/help.h"
#include "generators.h"
#include "man_notes.h"
#include "walk.h"

namespace tovra::gen {
namespace {

// Text as roff reads it, kept to plain ASCII so that any formatter renders it without warnings:
// backslashes, hyphens and apostrophes escaped, every other character as a \[uXXXX] glyph.
std::string roff(std::string_view text) {
  std::string out;
  // The index has no step in the loop header because a character takes one to four bytes: the
  // ASCII branch advances by one, the other by the length of the sequence it has decoded.
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      // A bare backslash would start a roff escape and swallow what follows; \e prints one
      // instead. This makes the function single-use on a text: passing its result through it again
      // would print the escapes themselves.
      if (c == '\\') {
        out += "\\e";
      } else if (c == '-') {
        // Formatters may render a plain - as a typographic hyphen; \- keeps the minus sign that a
        // reader can copy into a shell, as in \-\-limit.
        out += "\\-";
      } else if (c == '\'') {
        out += "\\(aq";
      } else if (c >= 0x20 && c != 0x7f) {
        // Printable ASCII passes unchanged. Control characters and DEL match no branch and are
        // dropped, line feeds included, so the result stays on one input line; a line feed in a
        // text joins the two words around it, since no blank replaces it.
        out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    // The tree's texts are valid UTF-8 (its own tests check it): decode one scalar value.
    size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
    // The mask keeps the payload bits of the lead byte, and the loop then adds six bits per
    // continuation byte. For é, bytes C3 A9: C3 & 1F is 3, then (3 << 6) | 29 (hexadecimal) is E9,
    // written \[u00E9].
    uint32_t code = c & (length == 4 ? 0x07 : length == 3 ? 0x0f : 0x1f);
    // The second condition stops at the end of the text, so a sequence cut short there is never
    // read past its last byte.
    for (size_t k = 1; k < length && i + k < text.size(); ++k) {
      code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    }
    char glyph[16];
    // roff wants at least four upper-case hexadecimal digits, hence the padding. The longest
    // scalar value has six, which makes eleven bytes with the terminator, within the sixteen of
    // the buffer.
    std::snprintf(glyph, sizeof glyph, "\\[u%04X]", code);
    out += glyph;
    i += length;
  }
  return out;
}

// A text line that roff never mistakes for a request.
std::string line(std::string_view text) {
  // Checking the first character is enough because roff() has removed the line feeds, so no later
  // character can start a line. The zero-width \& in front of a leading dot turns ".5" into
  // "\&.5", which prints as ".5" rather than being run as a request.
  std::string escaped = roff(text);
  if (!escaped.empty() && (escaped[0] == '.' || escaped[0] == '\'')) escaped = "\\&" + escaped;
  return escaped + "\n";
}

// Takes plain text and returns markup, so the result must be added to the page directly: line()
// would escape its backslashes and print \fB literally. The closing \fR goes back to roman, not to
// the previous font, so these two helpers do not nest.
std::string bold(std::string_view text) { return "\\fB" + roff(text) + "\\fR"; }
std::string italic(std::string_view text) { return "\\fI" + roff(text) + "\\fR"; }

// How an argument is written in a list entry: "--name VALUE", "--name", "VALUE" or "[VALUE]...".
std::string argument_tag(const cli::ArgSpec& arg) {
  // A positional shows only its value name. An optional, repeatable one named ID becomes
  // [\fIID\fR]..., with the brackets and dots outside the italics because they are notation, not
  // something to type.
  if (arg.kind == cli::ArgKind::Positional) {
    std::string name = italic(arg.value_name);
    if (!arg.required) name = "[" + name + "]";
    return arg.repeatable ? name + "..." : name;
  }
  // A zero short_name means there is no short form. With 'h' and "help" the tag is "\fB\-h\fR,
  // \fB\-\-help\fR"; only the Option kind adds a value after it, so a flag ends at its long name.
  std::string tag;
  if (arg.short_name != 0) tag = bold(std::string("-") + arg.short_name) + ", ";
  tag += bold("--" + std::string(arg.long_name));
  if (arg.kind == cli::ArgKind::Option) tag += " " + italic(arg.value_name);
  return tag;
}

// Builds the bracketed notes as plain text, separated by single blanks, and returns an empty
// string when the argument has none. Escaping is left to argument_entry(), which joins the notes
// to the help text and passes both through line() once.
std::string annotations(const cli::ArgSpec& arg) {
  std::string text;
  auto add = [&text](std::string note) {
    if (!text.empty()) text += ' ';
    text += note;
  };
  if (!arg.env.empty()) add("[env: " + std::string(arg.env) + "]");
  // The default is tested for presence, not for content, so a default that is set but empty still
  // gets its note.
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
  // Options are matched by their id, not by their long name. The returned texts are plain prose
  // that line() escapes later, so roff markup must not be written in them.
  if (id == "url") {
    return "Base URL of the proxy server, used exactly as given: each request goes to this text "
           "followed by /tovra/admin and the path of the operation (see URL below).";
  }
  if (id == "token") {
    return "Administrator token, sent as a bearer token in the Authorization header: the token "
           "configured on the server as its administrator token (not the API key of a user "
           "account). Prefer a token file (TOVRA_ADMIN_TOKEN_FILE, under ENVIRONMENT): a value "
           "given on the command line can be seen by other users of the machine in the list of "
           "processes.";
  }
  if (id == "output") {
    return "Format of the answers: a text table for people, or indented JSON for scripts.";
  }
  // An unknown id is not an error: man_page() asks for this text only when the tree's help is
  // empty, and the entry then shows just the tag and any notes. A new top-level option without
  // help text needs its own branch above to be described.
  return "";
}

std::string argument_entry(const cli::ArgSpec& arg, std::string_view text) {
  // .TP takes the next input line as the tag and what follows as the indented body, so the tag
  // must stay on one line. It already holds markup and is added as it is, whereas the body is
  // still plain and goes through line().
  std::string entry = ".TP\n" + argument_tag(arg) + "\n";
  std::string body(text);
  std::string notes = annotations(arg);
  // The separating blank is added only after a help text, so that an argument with notes alone
  // does not start its body with a blank.
  if (!notes.empty()) body += (body.empty() ? "" : " ") + notes;
  if (!body.empty()) entry += line(body);
  return entry;
}

// Gets the usage line from the same cli function that works on the command tree, rather than
// composing a second version here. The path must have been walked from this same root, since each
// name is looked up again from the top. The result is plain text that callers still have to
// escape.
std::string usage(const cli::CommandSpec& root, const Level& level) {
  // cli::Level is a different type from the generator's Level, and usage_line() needs the former.
  // It is rebuilt one child at a time from the names in the path; an empty path leaves it at the
  // root.
  cli::Level walked = cli::Level::top(root, std::string(root.name));
  const cli::CommandSpec* at = &root;
  for (std::string_view name : level.path) {
    const cli::CommandSpec* found = nullptr;
    cli::for_each_subcommand(*at, [&](const cli::CommandSpec& sub) {
      // The visit goes through all the subcommands without stopping at a match, so names must be
      // unique among siblings: with duplicates, the last one would be used.
      if (sub.name == name) found = &sub;
    });
    walked = walked.child(*found);  // the path comes from the same tree
    // Moving down makes the next name a lookup among the children of the one just found: for
    // "users update", "update" is searched under "users" and not under the root.
    at = found;
  }
  return cli::usage_line(walked).plain_text();
}

// Ready-made roff that man_page() appends without escaping, so an edit must escape backslashes and
// hyphens by hand and keep any text line from starting with a dot. It opens with .TP and no
// section heading because it continues the ENVIRONMENT list begun by man_page(); the blocks after
// it open their own sections.
constexpr std::string_view kOtherEnvironment = R"ROFF(.TP
.B TOVRA_ADMIN_TOKEN_FILE
A file holding the token, read when neither \-\-token nor TOVRA_ADMIN_TOKEN gives one. Prefer
it to exporting TOVRA_ADMIN_TOKEN: every program started from a shell inherits its environment
(a build, a pager, anything that logs or uploads its environment), and with it a token that can
delete every user; the file's name is all they get. The token is taken from, first match wins:
\-\-token, TOVRA_ADMIN_TOKEN, the file of TOVRA_ADMIN_TOKEN_FILE, the credential below. An empty
value names no file.
.IP
The file holds one line: one final line feed (LF or CRLF) is removed and nothing else is
changed. As
.BR ssh (1)
checks its keys, tovra\-ctl refuses a file that another user may read, write or run (any group
or other permission bit: use mode 0600 or 0400), one owned by a user other than the one running
tovra\-ctl or root, and what is not a regular file once links are followed (a FIFO, a device, a
directory); and a content that is empty, holds more than one line, a NUL or what is not UTF\-8,
or is larger than 64 KiB. A refusal is a failed operation: one line \(lqErreur : le fichier du
jeton \fIPATH\fR ...\(rq naming the reason (with the chmod command to run when the mode is
wrong), status 1, and nothing sent. The token read is masked in every error text, as the
others are.
.TP
.B CREDENTIALS_DIRECTORY
Set by systemd for a service given credentials. When TOVRA_ADMIN_TOKEN_FILE is not set and this
directory holds the credential
.B tovra\-admin\-token
.RB ( LoadCredential=tovra\-admin\-token: \fIPATH\fR
in the unit, see EXAMPLES), the token is read from it with the same checks, but for its owner
and its group bits: systemd gives the service's user alone access to it.
.TP
.B NO_COLOR
When set to a non-empty value, help texts and usage errors are written without colours.
.TP
.BR CLICOLOR_FORCE ", " CLICOLOR ", " TERM ", " CI
Otherwise colours are used when CLICOLOR_FORCE is set to a non-empty value; never when CLICOLOR
is 0 or the stream is not a terminal; and on a terminal when TERM is not \(lqdumb\(rq, CLICOLOR is
set, or CI is set.
.TP
.BR HTTP_PROXY ", " HTTPS_PROXY ", " ALL_PROXY ", " NO_PROXY
The proxies for http and for https base URLs, the proxy for both, and the hosts reached
directly; the lower-case spellings are read when the upper-case variable is not set. Ignored
when REQUEST_METHOD is set. See PROXIES.
.TP
.BR SSL_CERT_FILE ", " SSL_CERT_DIR
A file and a colon-separated list of directories of trusted certificates, read instead of the
system's certificate store. See CERTIFICATES.
)ROFF";

// The base URL, proxies and certificates: what the transport does with the environment.
constexpr std::string_view kTransport = R"ROFF(.SH URL
The base URL names the proxy server itself, as
.BR https://proxy.example:3000 :
a scheme, http or https, and a host, with a port unless it is the scheme's own (80 or 443).
It is used exactly as written, /tovra/admin and the operation's path being appended to it:
.IP \(bu 2
without a scheme
.RB ( proxy.example:3000 )
nothing is sent: the request fails before any connection;
.IP \(bu 2
a trailing slash is kept, and every request then has two slashes before the prefix
.RB ( https://proxy.example:3000//tovra/admin/users ),
which the server may not know;
.IP \(bu 2
a URL that already ends with /tovra/admin sends the prefix twice.
.PP
A path in front of the prefix is kept, for a server published under one
.RB ( https://gateway.example/ai ).
Without --url and TOVRA_URL, the URL is http://localhost:3000.
.SH PROXIES
The proxy variables are read once, when tovra\-ctl starts. An http base URL goes through the
proxy of HTTP_PROXY, an https one through that of HTTPS_PROXY, and either through that of
ALL_PROXY when its own variable names none. The lower-case spelling of a variable is read only
when the upper-case one is not set; an upper-case variable that is set wins, even empty. When
REQUEST_METHOD is set, as it is for a CGI script, no proxy is used at all.
.PP
A proxy is written as a URL:
.BR http:// ,
or no scheme, and
.B https://
for a web proxy;
.BR socks5:// " and " socks4://
for a SOCKS proxy that is given the server's address, resolved on this machine;
.BR socks5h:// " and " socks4a://
for one that is given its host name and resolves it itself. A user name and a password written
before \(lq@\(rq authenticate to the proxy; a user name alone, as some proxies take an API key, is
kept as secret as a password. The scheme is read as the URL parser reads it, so that
.B socks5h:host:1080
is a SOCKS proxy too. Through a web proxy, an https request first opens a
tunnel (CONNECT) to the server and speaks TLS inside it: the token reaches only the server. An
http base URL through a web proxy hands the whole request, token included, to the proxy in
clear text: choose https whenever a proxy is on the way.
.PP
A proxy variable that is set and cannot be used (a port out of range, a URL that does not parse,
another scheme such as ftp:// or socks://) makes every request that would go through it fail
with \(lqerror sending request\(rq and a cause naming the variable and the reason: the request
never goes around the proxy to the server, token included. An empty variable is not set.
.PP
NO_PROXY lists, separated by commas, the hosts reached directly: a name covers itself and every
name below it (a leading dot changes nothing), an IP address or a network in CIDR notation
covers the addresses written in base URLs, and * covers every host name.
.SH CERTIFICATES
The certificate of an https server is always verified, with its host name; nothing turns the
check off. The trusted certificates are those of the system: the first bundle file that exists
among /etc/ssl/certs/ca\-certificates.crt (Debian's, kept by the ca\-certificates package),
/etc/pki/ca\-trust/extracted/pem/tls\-ca\-bundle.pem, /etc/pki/tls/certs/ca\-bundle.crt,
/etc/ssl/ca\-bundle.pem, /etc/pki/tls/cacert.pem, /etc/ssl/cert.pem,
/opt/etc/ssl/certs/ca\-certificates.crt and /etc/ssl/certs/cacert.pem, and the directories
/etc/ssl/certs, /etc/pki/tls/certs and /etc/security/certificates.
.PP
When SSL_CERT_FILE or SSL_CERT_DIR is set, only the file it names, or the directories it lists
(separated by colons), are read instead. For a server whose certificate comes from a private
certificate authority, point SSL_CERT_FILE at that authority's certificate (PEM); to trust it as
well as the public ones, give a copy of the system bundle with it appended, or install it into the
system store (on Debian: a .crt file in /usr/local/share/ca\-certificates, then
.BR update\-ca\-certificates ).
)ROFF";

// How what came from the server is shown on a terminal.
constexpr std::string_view kTerminal = R"ROFF(.SH ON A TERMINAL
When standard output or standard error is a terminal, text that came from the server (table
cells, error messages and their causes, page excerpts, the key line) is shown so that it can
neither drive the terminal nor forge a line: control characters (line feed and tab included),
DEL, C1 controls, the soft hyphen U+00AD, the Arabic letter mark U+061C, the zero-width and
direction marks U+200B to U+200F, the line and paragraph separators U+2028 and U+2029, the
bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069) and
U+FEFF are shown as \(rsu and four lower-case hexadecimal digits; a backslash that could be read
as the start of such a form is doubled. Tables are laid out on what is shown. JSON output keeps
its own line breaks and changes only what JSON leaves raw. Written to a pipe or a file, every
byte is the server's.
)ROFF";

// The examples are run against a sandbox by tests/readme/run-blocks.sh, as the README's blocks
// are, but for a block right after a comment line "not run by the README test: REASON".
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
Read the token without echoing it into a file that only you can read, rather than into the
environment, then list the first twenty users:
.PP
.RS 4
.\" not run by the README test: needs a real server
.nf
(umask 077 && read \-rsp \(aqAdministrator token: \(aq token && echo &&
    printf \(aq%s\en\(aq "$token" >~/.tovra\-token)
export TOVRA_ADMIN_TOKEN_FILE=~/.tovra\-token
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
tovra\-ctl \-\-output json users create \-\-name erin \-\-email erin@example.org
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
Pick values out of an answer with
.BR jq (1),
here the ids of the active users:
.PP
.RS 4
.nf
tovra\-ctl \-\-output json users list | jq \-r \(aq.users[] | select(.is_active) | .id\(aq
.fi
.RE
.PP
Go through every page of a paged list, a hundred users at a time, until a page comes back empty:
.PP
.RS 4
.nf
page=1
while ids=$(tovra\-ctl \-\-output json users list \-\-page "$page" \-\-limit 100 |
              jq \-r \(aq.users[].id\(aq) && [ \-n "$ids" ]; do
    printf \(aq%s\en\(aq "$ids"
    page=$((page + 1))
done
.fi
.RE
.PP
Read a wide table without folded lines, scrolling sideways:
.PP
.RS 4
.nf
tovra\-ctl audit\-log \-\-limit 500 | less \-S
.fi
.RE
.PP
tovra\-ctl sets no time limit of its own: a server that accepts the connection and never
answers keeps it waiting. Bound a run with
.BR timeout (1),
which ends it with status 124:
.PP
.RS 4
.nf
timeout 30 tovra\-ctl backends list
.fi
.RE
.PP
Purge every night, where nobody answers the prompt (without \-\-yes, the purge would be
cancelled), from a systemd timer: systemd hands the token, kept by root with mode 0600 in
/etc/tovra/admin\-token, to this one service as its credential, and to no other process.
/etc/systemd/system/tovra\-cleanup.service:
.PP
.RS 4
.\" not run by the README test: a unit file
.nf
[Unit]
Description=Nightly purge of the tovra\-ai\-proxy data

[Service]
Type=oneshot
DynamicUser=yes
LoadCredential=tovra\-admin\-token:/etc/tovra/admin\-token
Environment=TOVRA_URL=https://proxy.example:3000
ExecStart=/usr/bin/tovra\-ctl cleanup \-\-yes
.fi
.RE
.PP
/etc/systemd/system/tovra\-cleanup.timer, started with
.BR "systemctl enable \-\-now tovra\-cleanup.timer" :
.PP
.RS 4
.\" not run by the README test: a unit file
.nf
[Unit]
Description=Nightly purge of the tovra\-ai\-proxy data

[Timer]
OnCalendar=*\-*\-* 03:00:00
Persistent=true

[Install]
WantedBy=timers.target
.fi
.RE
.PP
Or from a user's crontab, the token in a file of that user's:
.PP
.RS 4
.\" not run by the README test: a crontab line
.nf
0 3 * * * TOVRA_ADMIN_TOKEN_FILE=$HOME/.tovra\-token TOVRA_URL=https://proxy.example:3000 tovra\-ctl cleanup \-\-yes
.fi
.RE
.PP
Read the deletions recorded since a moment, through a server signed by a private certificate
authority:
.PP
.RS 4
.\" not run by the README test: needs a real server
.nf
SSL_CERT_FILE=/etc/tovra/ca.pem tovra\-ctl audit\-log \-\-action delete \e
    \-\-since 2025\-01\-31T08:00:00Z
.fi
.RE
.SH NOTES
No configuration file is read and nothing is stored locally. To try the commands without a
proxy server,
.BR tovra\-sandbox (1)
serves a local stand-in of the administration API with sample data.
.SH SEE ALSO
.BR tovra\-sandbox (1),
.BR jq (1),
.BR less (1),
.BR timeout (1),
.BR ssh (1),
.BR systemd.exec (5),
.BR systemd.timer (5)
)ROFF";

// The path is the command's names joined by single blanks, such as "users update", without the
// program name. The comparison is exact, and a null result means that the table has no such entry,
// which man_page() turns into an error.
const CommandNote* note_for(std::string_view path) {
  // Iterating by reference matters: the address returned is that of the table's own entry, which
  // outlives the call, while a copy made by the loop would be gone on return.
  for (const CommandNote& note : kCommandNotes) {
    if (note.path == path) return &note;
  }
  return nullptr;
}

}  // namespace

// Assembles the page from top to bottom, each piece ending with a line feed so that the next
// request starts its own line. The date goes into .TH as given, so it must be a single word: a
// blank would shift the arguments after it. An error comes back as text instead of a page, and
// main() then stops before it opens the output file.
Expected<std::string, std::string> man_page(const cli::CommandSpec& root, std::string_view date) {
  // The first level stands for the program itself and serves the synopsis. The COMMANDS loop
  // relies on the order of the rest: a group has to come before its subcommands for its heading to
  // stand above them.
  std::vector<Level> levels = all_levels(root);
  std::string page;
  page += ".\\\" Manual page of tovra-ctl, generated from the program's command tree.\n";
  // The quotes keep "tovra\-ctl" and the version together as one argument of .TH; without them the
  // version would be taken for the next field.
  page += ".TH TOVRA\\-CTL 1 " + std::string(date) + " \"tovra\\-ctl " + roff(kVersion) +
          "\" \"User Commands\"\n";
  // Indexers such as whatis and apropos read this section and expect the name, an escaped hyphen
  // and a short description on one line, so that form must be kept.
  page += ".SH NAME\n" + roff(root.name) + " \\- " + roff(root.about) + "\n";

  page += ".SH SYNOPSIS\n";
  page += line(usage(root, levels[0]));
  // roff fills consecutive text lines into one paragraph; .br forces a break, so that each form of
  // the synopsis starts on a line of its own.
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
  // The descriptions are quoted from the cli constants instead of being retyped, so changing a
  // help text there changes this sentence too.
  page += line("Every command accepts -h, --help (\"" + std::string(cli::kHelpFlag.help) +
               "\") and -V, --version (\"" + std::string(cli::kVersionFlag.help) +
               "\"). Every command with subcommands also has the subcommand help [COMMAND]... (\"" +
               std::string(cli::kHelpCommand.about) + "\").");

  std::string destroying;
  size_t destroying_count = 0;
  // The total is needed before the list is written, because the last item is joined with "and" and
  // the loop below has to recognise it when it gets there.
  for (const CommandNote& note : kCommandNotes) destroying_count += note.destroys ? 1 : 0;
  size_t listed = 0;
  for (const CommandNote& note : kCommandNotes) {
    if (!note.destroys) continue;
    ++listed;
    // With three destroying commands the separators are "", ", " and " and ", which gives "A, B
    // and C". The first item must be tested first: with a single command it is also the last, and
    // the list would otherwise open with " and ".
    destroying += (listed == 1                  ? ""
                   : listed == destroying_count ? " and "
                                                : ", ") +
                  bold("tovra-ctl " + std::string(note.path));
  }
  page += ".PP\n";
  // Only the sentence goes through line(); the list already holds bold markup and is added after
  // it. The line feed that line() leaves in between is rendered as a blank, so the sentence runs
  // on into the list.
  page += line(
              "Commands act at once. These delete on the server without asking for "
              "confirmation:") +
          destroying + ".\n";
  // This sentence is fixed text, not derived from kCommandNotes, so it has to be changed by hand
  // if another command starts asking for confirmation.
  page += line("Only cleanup asks first, unless --yes is given.");

  page += ".SH OPTIONS\n";
  for (const cli::ArgSpec* arg : options_of(root)) {
    // The tree's own help wins when there is one; the prose of global_option_text() only fills the
    // gap.
    page += argument_entry(*arg, arg->help.empty() ? global_option_text(arg->id) : arg->help);
  }

  page += ".SH COMMANDS\n";
  // Starts at 1 to skip the program itself, whose options have just been listed.
  for (size_t i = 1; i < levels.size(); ++i) {
    const Level& level = levels[i];
    // The help subcommands are left out here because the description has already covered them in
    // one sentence; they would also need a note each to get past the check below.
    if (level.is_help()) continue;
    const cli::CommandSpec& command = *level.command;
    // Each top-level command gets a subsection, whether it is a group or runs by itself. A group
    // stops at the next check, having no usage of its own to document, while a command without
    // subcommands goes on to get its entry under its own heading.
    if (level.path.size() == 1) {
      page += ".SS " + roff(command.name) + "\n";
      if (!command.about.empty()) page += line(command.about);
    }
    if (!subcommands_of(command).empty()) continue;
    page += ".TP\n" + bold(usage(root, level)) + "\n";
    // The description is printed here only for nested commands, since a top-level one already has
    // it under its heading. The .br keeps the effect that follows from being filled into the same
    // line.
    if (level.path.size() > 1 && !command.about.empty()) page += line(command.about) + ".br\n";
    const CommandNote* note = note_for(join(level.path, " "));
    // A command without a note makes the whole generation fail, so a command added to the tree
    // cannot reach the manual undescribed. The message names the path that kCommandNotes must
    // contain.
    if (note == nullptr) return unexpected("pas de note pour " + join(level.path, " "));
    page += line(note->effect);
    // Driven by the same flag as the list in DESCRIPTION, so the two places agree. The string is
    // already markup and therefore does not pass through line().
    if (note->destroys) page += "\\fBIt asks for no confirmation.\\fR\n";
    bool has_arguments = false;
    // Entries are collected first and wrapped only if there are some, so a command without
    // arguments leaves no empty indented block. In the wrapper, .RS and .RE must stay paired or
    // the following commands would remain indented, and the bare .PD restores the spacing that .PD
    // 0 removed.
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
    // Goes over the same options as the OPTIONS section, this time keyed by variable; an option
    // that reads no variable has no entry here.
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
    // Same .TP and .B form as the hand-written entries appended next, so that both read as one
    // list.
    page += ".TP\n.B " + roff(arg->env) + "\n" + line(text);
  }
  // This block has to come first, directly after the generated variables, because it has no
  // heading of its own; placed after another block, its entries would fall under that block's last
  // section. The closing block comes last, since it ends the page with SEE ALSO.
  page += kOtherEnvironment;
  page += kTransport;
  page += kTerminal;
  page += kTail;
  return page;
}

}  // namespace tovra::gen
