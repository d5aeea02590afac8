// The answers of the benchmarks, generated: the same bytes on every run, so that runs compare.
// Beside the users page of plain records, three shapes that real answers have: a users page with
// accented names, escaped slashes, full-precision doubles, a small array in every record and
// members that are null in some records and strings in others; an audit-log page whose records
// carry a nested object of varying layout and optional members; sessions with long texts full
// of escapes and non-ASCII characters.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

namespace tovra::bench {

// Deterministic content: the same page on every run, so runs compare.
struct Random {
  // The generator's entire state, which must start non-zero: zero shifted and xored with itself
  // stays zero, so each draw would return 0. From a non-zero seed it never reaches zero, because
  // each xorshift step is reversible. The page functions below each seed their own instance with a
  // fixed constant, so one page does not depend on which others were built before it.
  uint64_t state;
  // Advances the state by three xor-shifts and returns the new state itself. Changing a shift
  // amount changes the bytes of the generated pages.
  uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  // Gives 0 to n - 1 by remainder; n must not be 0. The slight bias of the remainder does not
  // matter for bounds this small against 64 bits.
  uint64_t below(uint64_t n) { return next() % n; }
};

// Parallel to kAscii: users_page uses one index for both, so an entry added, removed or moved here
// needs the same change there.
constexpr const char* kFirstNames[] = {
    "Amélie",  "Baptiste", "Chloé",     "Dimitri", "Élodie", "François", "Gaëlle",  "Hugo",
    "Inès",    "Jérôme",   "Karima",    "Léon",    "Maëlys", "Noël",     "Océane",  "Pierre",
    "Quentin", "Rosalie",  "Sébastien", "Thérèse", "Ulysse", "Valérie",  "William", "Zoé"};
// Parallel to kAsciiLast in the same way. The index is drawn from this array's size, so a shorter
// kAsciiLast would be read past its end.
constexpr const char* kLastNames[] = {"Dubois",   "Lefèvre",  "Martin",    "Bernard",   "Girard",
                                      "Rousseau", "Fontaine", "Chevalier", "Lemaître",  "Mercier",
                                      "Garçon",   "Brunet",   "Faure",     "Blanchard", "Guérin",
                                      "Boyer",    "Roux",     "Perrin",    "Deschamps", "Noël"};
constexpr const char* kAscii[] = {
    "amelie",  "baptiste", "chloe",     "dimitri", "elodie", "francois", "gaelle",  "hugo",
    "ines",    "jerome",   "karima",    "leon",    "maelys", "noel",     "oceane",  "pierre",
    "quentin", "rosalie",  "sebastien", "therese", "ulysse", "valerie",  "william", "zoe"};
constexpr const char* kAsciiLast[] = {"dubois",   "lefevre",  "martin",    "bernard",   "girard",
                                      "rousseau", "fontaine", "chevalier", "lemaitre",  "mercier",
                                      "garcon",   "brunet",   "faure",     "blanchard", "guerin",
                                      "boyer",    "roux",     "perrin",    "deschamps", "noel"};
constexpr const char* kDomains[] = {"example.org", "mail.example.com", "corp.example.net",
                                    "universite-exemple.fr"};
constexpr const char* kIssuers[] = {"https://auth.example.org/realms/staff",
                                    "https://login.example.com/oauth2"};

// Writes the lowest `digits` hex digits of value, most significant first and zero-padded; higher
// bits are dropped. For example, 0x1a2b with 3 digits gives "a2b". digits may be at most 16, since
// more would shift a 64-bit value by 64 or beyond.
void append_hex(std::string& out, uint64_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out += kHex[(value >> (4 * i)) & 15];
}

// Needs a value from 0 to 99: 7 gives "07", but 100 would give ":0", as '0' + 10 is the colon.
void append_two(std::string& out, unsigned value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

// Appends a 20-character UTC timestamp such as 2024-02-07T09:05:30Z, from six draws, each in its
// own statement so that their order is fixed.
void append_date(std::string& out, Random& random) {
  char text[40];
  std::snprintf(text, sizeof text, "%04u-", 2022 + static_cast<unsigned>(random.below(4)));
  out += text;
  append_two(out, 1 + static_cast<unsigned>(random.below(12)));
  out += '-';
  // Stopping at day 28 keeps the date valid in every month, February included, without looking at
  // the month drawn.
  append_two(out, 1 + static_cast<unsigned>(random.below(28)));
  out += 'T';
  append_two(out, static_cast<unsigned>(random.below(24)));
  out += ':';
  append_two(out, static_cast<unsigned>(random.below(60)));
  out += ':';
  append_two(out, static_cast<unsigned>(random.below(60)));
  out += 'Z';
}

// Builds the 8-4-4-4-12 layout of a version 4 UUID, 36 characters, from five draws. Each draw
// supplies one group and only its low bits are used.
void append_uuid(std::string& out, Random& random) {
  append_hex(out, random.next(), 8);
  out += '-';
  append_hex(out, random.next(), 4);
  // The fixed 4 is the version digit, so only three random digits follow in this group.
  out += "-4";
  append_hex(out, random.next(), 3);
  out += '-';
  // The mask keeps 14 random bits and 0x8000 sets the top two bits to 10, the UUID variant. The
  // group thus runs from 8000 to bfff and starts with 8, 9, a or b.
  append_hex(out, 0x8000 | (random.next() & 0x3fff), 4);
  out += '-';
  append_hex(out, random.next(), 12);
}

// One page of the users list as the administration API sends it: compact JSON, records
// first, counters after.
std::string users_page(uint64_t count) {
  std::string out;
  // An estimate of 260 bytes per record plus the envelope, made up front so that a page of some
  // 100 MB is not copied repeatedly as it grows. A low estimate costs time, not correctness.
  out.reserve(count * 260 + 100);
  Random random{0x9e3779b97f4a7c15ULL};
  out += "{\"limit\":";
  out += std::to_string(count);
  out += ",\"page\":1,\"total\":";
  out += std::to_string(count);
  out += ",\"users\":[";
  for (uint64_t i = 0; i < count; ++i) {
    // The comma goes before each record but the first, so a count of 0 still gives a valid empty
    // array.
    if (i > 0) out += ',';
    // Both indices are drawn first and kept, because the name and the address must come from the
    // same entries. Adding, removing or reordering any draw in this loop changes all the content
    // after it.
    size_t first = random.below(std::size(kFirstNames));
    size_t last = random.below(std::size(kLastNames));
    out += "{\"id\":\"";
    append_uuid(out, random);
    out += "\",\"name\":\"";
    out += kFirstNames[first];
    out += ' ';
    out += kLastNames[last];
    out += "\",\"email\":\"";
    out += kAscii[first];
    out += '.';
    out += kAsciiLast[last];
    out += '.';
    // The record number keeps addresses distinct, since 24 first names and 20 last names give only
    // 480 pairs.
    out += std::to_string(i);
    out += '@';
    out += kDomains[random.below(std::size(kDomains))];
    out += "\",\"quota_tokens_daily\":";
    uint64_t kind = random.below(4);
    // One record in four gets -1; the others get a multiple of 10000 from 10000 to 5000000. The
    // second draw happens only when kind is not 0, so records do not all use the same number of
    // draws.
    out += kind == 0 ? "-1" : std::to_string(10000 * (1 + random.below(500)));
    out += ",\"usage_ratio\":";
    char ratio[32];
    // Values run from 0 to 99999 / 997, printed as 100.3. The smallest above zero, 1 / 997, prints
    // as 0.001003, so %.4g never switches to an exponent here.
    std::snprintf(ratio, sizeof ratio, "%.4g", static_cast<double>(random.below(100000)) / 997.0);
    out += ratio;
    out += ",\"is_active\":";
    out += random.below(10) == 0 ? "false" : "true";
    out += ",\"oauth2_issuer\":";
    if (random.below(5) == 0) {
      out += '"';
      out += kIssuers[random.below(std::size(kIssuers))];
      out += '"';
    } else {
      out += "null";
    }
    out += ",\"created_at\":\"";
    append_date(out, random);
    out += "\"}";
  }
  out += "]}";
  return out;
}

// Names as people write them, and as they go into an address.
constexpr const char* kAccentedFirst[] = {"Éloïse", "Françoise", "Gaëtan", "Noémie", "Jérémie",
                                          "Zoé",    "Bénédicte", "Søren",  "Łukasz", "Anaïs",
                                          "Loïc",   "Hélène",    "Maël",   "Inès",   "Ångström",
                                          "Çağla",  "Renée",     "Joël",   "Chloé",  "Aurélien"};
// Indexed together with kAccentedFirst by mixed_users_page: the same length and order must be
// kept.
constexpr const char* kAccentedFirstAscii[] = {
    "eloise",   "francoise", "gaetan", "noemie", "jeremie", "zoe",     "benedicte",
    "soren",    "lukasz",    "anais",  "loic",   "helene",  "mael",    "ines",
    "angstrom", "cagla",     "renee",  "joel",   "chloe",   "aurelien"};
constexpr const char* kAccentedLast[] = {
    "Müller", "Lefèvre",   "Gérard",   "Dupré",     "Bélanger", "Nöth",   "Çelik",
    "Øberg",  "Ferrández", "Kovač",    "Ødegård",   "Brontë",   "Wałęsa", "Señor",
    "Dvořák", "Pérez",     "Großmann", "Lindqvist", "Ngô",      "Ibáñez"};
// Indexed together with kAccentedLast, under the same rule.
constexpr const char* kAccentedLastAscii[] = {
    "muller", "lefevre",   "gerard",    "dupre",     "belanger", "noth",   "celik",
    "oberg",  "ferrandez", "kovac",     "odegard",   "bronte",   "walesa", "senor",
    "dvorak", "perez",     "grossmann", "lindqvist", "ngo",      "ibanez"};
constexpr const char* kGroups[] = {"admins", "support", "ops", "finance", "research", "interns"};

// A double in [0, 1) with all its 53 bits, in its shortest round-trip digits (0.8444218515250481).
void append_fraction(std::string& out, Random& random) {
  char text[32];
  // Dropping 11 of the 64 bits leaves an integer below 2^53, which a double holds exactly; scaling
  // by 2^-53 is exact too, so the largest result is 1 - 2^-53 and never rounds up to 1.
  double value = static_cast<double>(random.next() >> 11) * 0x1p-53;
  // to_chars writes no terminating zero, so the returned end pointer bounds the text. 32 bytes
  // suffice, as the shortest form of a double takes at most 24 characters.
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// A users page as some servers write it: members in the order of the server's own record,
// "/" escaped as "\/", full-precision doubles, and members null in some records.
std::string mixed_users_page(uint64_t count) {
  std::string out;
  out.reserve(count * 340 + 100);
  Random random{0x2545f4914f6cdd1dULL};
  out += "{\"users\":[";
  for (uint64_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    size_t first = random.below(std::size(kAccentedFirst));
    size_t last = random.below(std::size(kAccentedLast));
    out += "{\"id\":\"";
    append_uuid(out, random);
    out += "\",\"email\":\"";
    out += kAccentedFirstAscii[first];
    out += '.';
    out += kAccentedLastAscii[last];
    out += '.';
    out += std::to_string(i);
    out += "@universite-exemple.fr\",\"name\":\"";
    out += kAccentedFirst[first];
    out += ' ';
    out += kAccentedLast[last];
    out += "\",\"groups\":[";
    // One to three groups, each drawn independently, so a record can name the same group twice.
    uint64_t groups = 1 + random.below(3);
    for (uint64_t g = 0; g < groups; ++g) {
      out += g > 0 ? ",\"" : "\"";
      out += kGroups[random.below(std::size(kGroups))];
      out += '"';
    }
    out += "],\"quota_tokens_daily\":";
    out += random.below(5) == 0 ? "-1" : std::to_string(10000 * (1 + random.below(500)));
    out += ",\"score\":";
    append_fraction(out, random);
    out += ",\"oauth2_issuer\":";
    // Each doubled backslash in the source puts one in the page, so the decoder meets \/ and has
    // to unescape it.
    out += random.below(2) == 0 ? "\"https:\\/\\/auth.exemple.fr\\/realms\\/tovra\"" : "null";
    out += ",\"last_login\":";
    if (random.below(3) == 0) {
      out += "null";
    } else {
      out += '"';
      append_date(out, random);
      out += '"';
    }
    out += ",\"is_active\":";
    out += random.below(10) == 0 ? "false" : "true";
    out += ",\"created_at\":\"";
    append_date(out, random);
    out += "\"}";
  }
  out += "],\"page\":2,\"limit\":";
  out += std::to_string(count);
  out += ",\"total\":";
  out += std::to_string(count);
  out += '}';
  return out;
}

// An audit-log page: each entry's details hold an object whose layout depends on the action,
// and some members come only in some entries.
std::string audit_log_page(uint64_t count) {
  std::string out;
  out.reserve(count * 300 + 100);
  Random random{0x94d049bb133111ebULL};
  out += "{\"entries\":[";
  for (uint64_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    // The number indexes kActions and also selects the switch case below, so the order of the
    // names and the case labels must change together. Action 1, the login, is also the one that
    // has no resource_id.
    uint64_t action = random.below(5);
    static constexpr const char* kActions[] = {"update", "login", "rotate_key", "delete", "create"};
    out += "{\"id\":";
    out += std::to_string(1000000 + i);
    out += ",\"at\":\"";
    append_date(out, random);
    out += "\",\"actor\":\"admin-";
    append_two(out, static_cast<unsigned>(random.below(100)));
    out += "\",\"action\":\"";
    out += kActions[action];
    out += "\",\"resource_type\":\"";
    out += action == 1 ? "session" : "user";
    out += '"';
    if (action != 1) {
      out += ",\"resource_id\":\"";
      append_uuid(out, random);
      out += '"';
    }
    out += ",\"details\":";
    switch (action) {
      case 0:
        out += "{\"field\":\"quota_tokens_daily\",\"before\":";
        // Before and after are separate draws from 1000 to 50000 and may be equal.
        out += std::to_string(1000 * (1 + random.below(50)));
        out += ",\"after\":";
        out += std::to_string(1000 * (1 + random.below(50)));
        out += '}';
        break;
      case 1:
        out += "{\"ip\":\"10.0.";
        out += std::to_string(random.below(256));
        out += '.';
        out += std::to_string(random.below(256));
        out += "\",\"user_agent\":\"Mozilla\\/5.0 (X11; Linux x86_64) tovra-ctl\\/2.6\",\"mfa\":";
        out += random.below(2) == 0 ? "true" : "false";
        out += '}';
        break;
      case 2:
        out += "{\"key_prefix\":\"tvr_";
        append_hex(out, random.next(), 4);
        out += "\",\"expires_at\":null}";
        break;
      case 3:
        out += "{\"cascade\":[\"sessions\",\"keys\"],\"count\":";
        out += std::to_string(random.below(20));
        out += '}';
        break;
      // Takes action 4, "create", the one value of below(5) without a label of its own.
      default:
        out += "{\"name\":\"";
        out += kAccentedFirst[random.below(std::size(kAccentedFirst))];
        out += ' ';
        out += kAccentedLast[random.below(std::size(kAccentedLast))];
        out += "\",\"quota_tokens_daily\":-1,\"oauth2_issuer\":null}";
        break;
    }
    if (random.below(4) == 0) {
      out += ",\"reason\":\"ticket n\\u00b0";
      out += std::to_string(random.below(100000));
      out += " \\u2014 demande de l'\\u00e9quipe\"";
    }
    out += '}';
  }
  out += "],\"total\":";
  out += std::to_string(count);
  out += '}';
  return out;
}

// Pieces of conversation, escaped as JSON text: quotation marks, line breaks, tabs, reverse
// solidi, \u escapes (a surrogate pair among them) and raw UTF-8.
constexpr const char* kTranscriptPieces[] = {
    "Bonjour, pouvez-vous r\\u00e9sumer le rapport \\\"Q3\\\" ?\\n",
    "Voici le r\\u00e9sum\\u00e9 demand\\u00e9 :\\n\\t- chiffre d'affaires en hausse de 12 %\\n",
    "\\t- co\\u00fbts ma\\u00eetris\\u00e9s\\n\\t- d\\u00e9lais tenus \\ud83d\\ude42\\n",
    "Le fichier se trouve dans C:\\\\Partage\\\\Rapports\\\\2026\\\\q3.xlsx.\\n",
    "Réponse : « très bien », dit-elle — puis elle ajouta : ça suffira.\\n",
    "```json\\n{\\\"quota\\\": 2000, \\\"actif\\\": true}\\n```\\n",
    "Nächste Schritte: Überprüfung der Größen, Ergänzung der Übersicht 📊.\\n",
    "Merci ! Je transmets à l'équipe de Zoé et d'Anaïs.\\r\\n",
};

// Sessions whose transcripts are long texts with many escapes and non-ASCII characters.
std::string sessions_page(uint64_t count) {
  std::string out;
  // For 400,000 users write_pages asks for 400000 * 31 / 400 = 31000 sessions, so this reserves
  // about 112 MB.
  out.reserve(count * 3600 + 100);
  Random random{0xbf58476d1ce4e5b9ULL};
  out += "{\"sessions\":[";
  for (uint64_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += "{\"id\":\"";
    append_uuid(out, random);
    out += "\",\"user\":\"";
    out += kAccentedFirst[random.below(std::size(kAccentedFirst))];
    out += ' ';
    out += kAccentedLast[random.below(std::size(kAccentedLast))];
    out += "\",\"model\":\"llama-3.1-70b\",\"started_at\":\"";
    append_date(out, random);
    out += "\",\"transcript\":\"";
    // Between 30 and 59 pieces, which makes the transcripts differ in length.
    uint64_t pieces = 30 + random.below(30);
    for (uint64_t p = 0; p < pieces; ++p) {
      // Pieces go in unchanged because they are already escaped. Each must be valid JSON string
      // content by itself, with no escape or surrogate pair split across two entries, since any
      // piece can follow any other.
      out += kTranscriptPieces[random.below(std::size(kTranscriptPieces))];
    }
    out += "\",\"tokens\":";
    // From 200 to 4199, drawn without regard to the transcript's length.
    out += std::to_string(200 + random.below(4000));
    out += '}';
  }
  out += "],\"page\":1,\"limit\":";
  out += std::to_string(count);
  out += ",\"total\":";
  out += std::to_string(count);
  out += '}';
  return out;
}

}  // namespace tovra::bench
