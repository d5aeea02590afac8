// Texts for the decoder's tests: arrays whose records repeat a layout and then depart from it,
// each in one way, with the values, spaces, escapes and ill-formed UTF-8 that each path of the
// decoder meets. The differential tests judge them whole; the tests of the decoder in pieces
// split them everywhere.
#pragma once

#include <string>
#include <vector>

namespace tovra::json::testing_texts {

inline const std::vector<std::string>& layout_texts() {
  static const std::vector<std::string> texts = {
      // The same layout throughout, keys out of order, nested records of their own layout.
      R"([{"id":1,"name":"a","b":true},{"id":2,"name":"b","b":false},{"id":3,"name":"c","b":null}])",
      R"([{"z":{"y":1,"x":2},"a":[{"k":1},{"k":2}]},{"z":{"y":3,"x":4},"a":[{"k":3}]}])",
      // A key missing, one more, another order, another key, a repeated key.
      R"([{"a":1,"b":2,"c":3},{"a":1,"b":2},{"a":1,"b":2,"c":3}])",
      R"([{"a":1,"b":2},{"a":1,"b":2,"c":3},{"a":1,"b":2}])",
      R"([{"a":1,"b":2},{"b":2,"a":1},{"a":1,"b":2}])",
      R"([{"a":1,"b":2},{"a":1,"x":2},{"a":1,"b":2}])",
      R"([{"a":1,"b":2},{"a":1,"b":2,"a":3},{"a":1,"a":2,"b":3},{"a":1,"b":2}])",
      R"([{"a":1,"a":2},{"a":1,"a":2},{"a":3}])",
      // Keys that are prefixes of one another, or differ only in their last byte or length.
      R"([{"ab":1,"abc":2},{"abc":1,"ab":2},{"ab":1,"abd":2},{"ab":1,"abc":2}])",
      R"([{"a":1},{"a\"":1},{"a":2},{"\"a":1}])",
      // Keys with escapes, equal or not to a plain key, and keys that need escaping.
      R"([{"caf\u00e9":1,"b":2},{"café":1,"b":2},{"caf\u00e9":3,"b":4}])",
      R"([{"a\nb":1},{"a\nb":2},{"a\\":3},{"a\\":4}])",
      R"([{"":1,"a":2},{"":3,"a":4},{"a":5,"":6}])",
      // Space everywhere it may stand, and where it may not.
      "[ { \"a\" : 1 , \"b\" : [ 2 ] } , { \"a\" :1,\"b\": [2]} ,{\"a\"\n:\r1\t,\"b\":[]}]",
      R"([{"a":1,"b":2},{"a" 1,"b":2}])",
      R"([{"a":1,"b":2},{"a":1 "b":2}])",
      R"([{"a":1,"b":2},{"a":1,"b":2,}])",
      R"([{"a":1,"b":2},{"a":1,"b"}])",
      R"([{"a":1,"b":2},{"a":1,"b":2])",
      R"([{"a":1,"b":2},{"a":1,b:2}])",
      R"([{"a":1,"b":2},{"a":1,"b":2}},{}])",
      // Records one after another, in the same loop, then one that leaves the layout at its first
      // key, within, or at once; an object that is a member value followed by another object.
      R"([{"a":1,"b":2},{"a":3,"b":4},{"b":5,"a":6},{"a":7,"b":8},{"a":9,"c":0},{"a":1,"b":2},{},{"a":1,"b":2} ,{"a":1,"b":2}])",
      R"([{"a":1,"b":2},{"a":3,"b":"\u0041"},{"a":5,"b":{"c":6}},{"a":7,"b":8},{"a":9,"b":0}x])",
      R"([{"a":{"x":1}},{"a":{"x":1},{"x":1}}])",
      R"({"r":{"x":1},"s":{"x":2},{"x":3}})",
      // Negative numbers in records: short integers and decimals, zeros, and longer ones.
      R"([{"n":-1,"d":-0.5},{"n":-12345678,"d":-62.13},{"n":-0,"d":-0.0},{"n":-123456789,"d":-1.5e3},)"
      R"({"n":-7,"d":-0.00001},{"n":-01,"d":-.5},{"n":-,"d":1}])",
      // Every kind of value under a repeated layout, numbers at their edges.
      R"([{"n":-0,"f":1.5e-7,"g":1e400,"u":18446744073709551616,"s":-9223372036854775809,"e":""},)"
      R"({"n":0.1,"f":-1e-400,"g":123456789012345678,"u":9007199254740993,"s":1E+2,"e":"\ud83d\ude00"}])",
      // Sixteen significant digits need not be the shortest ones (9.000000000000001 prints as
      // 9.000000000000002); fifteen always are.
      "[9.000000000000001,8.999999999999999,123456789012345.6,999999999999999.9,99999999999999.99,"
      "0.1,0.30000000000000004,2.2250738585072014e-308,1.7976931348623157e308,5e-324,1e22,1e23,"
      "100000000000000000000000e-2,0.000001,0.0000001,1e15,1e16,123456789012345e1,1.5e-7,-0.0,0.0]",
      R"([{"a":01},{"a":1.},{"a":-},{"a":.5},{"a":1e},{"a":tru},{"a":nul},{"a":fals}])",
      // Ill-formed UTF-8 in values, in keys, outside strings, before and after an error.
      "[{\"a\":\"\xC3\xA9\",\"b\":1},{\"a\":\"\xC3\",\"b\":1},{\"a\":\"x\",\"b\":1}]",
      "[{\"a\xFF\":1,\"b\":1},{\"a\xFF\":1,\"b\":1},{\"a\":1,\"b\":1}]",
      "[{\"a\":1},{\"a\":1}\xFF]",
      "[{\"a\":1},{\"a\":\"\xF4\x90\x80\x80\"} x]",
      "[{\"a\":1} x,{\"a\":\"\xE0\x80\x80\"}]",
      "{\"a\":\"\xF0\x9F\x98\x80\xED\xBF\xBF\xC2\"}",
      // Records whose members hold containers: the loop takes the record back after each, also
      // when the next record has another layout, when space follows the container, and when a
      // nested record closes the list it is in.
      R"([{"a":{"x":1},"b":2},{"a":{"x":1},"b":2},{"x":1},{"a":[1,[2]],"b":[]},{"a":{},"b":{"y":0}}])",
      R"([{"g":["a","b"],"n":1},{"g":["c"],"n":2},{"g":[],"n":3},{"g":["d"] ,"n":4},{"g":["e"],"n":5 }])",
      R"([{"a":1,"d":{"k":"v","w":[{"z":1},{"z":2}]},"e":3},{"a":2,"d":{"k":"u","w":[{"z":3}]},"e":4}])",
      R"({"r":[{"a":[{"b":[{"c":1}]}]},{"a":[{"b":[{"c":2}]}]}],"s":[{"a":1}]})",
      R"([{"a":1,"b":[1,2]},{"a":2,"b":[3,4]}x])",
      R"([{"a":1,"b":[1,2]},{"a":2,"b":[3,4}])",
      // Lists of strings in records, which the loop reads in line up to sixteen items: empty,
      // one, sixteen, seventeen, non-ASCII; and what it leaves to the general path: an escape,
      // ill-formed bytes, a control character, another kind of item, space, a nested list, a
      // trailing or missing comma, a list not closed.
      R"([{"g":[],"n":1},{"g":["a"],"n":2},{"g":["a","b","c","d","e","f","g","h","i","j","k","l","m","n","o","p"],"n":3},)"
      R"({"g":["a","b","c","d","e","f","g","h","i","j","k","l","m","n","o","p","q"],"n":4},{"g":["é","ü€😀",""],"n":5}])",
      R"([{"g":["a"],"n":1},{"g":["a\/b","c"],"n":2},{"g":["a",1,null],"n":3},{"g":[ "a"],"n":4},{"g":["a" ,"b"],"n":5},)"
      R"({"g":["a",["b"]],"n":6},{"g":["a"],"n":7}])",
      "[{\"g\":[\"a\"],\"n\":1},{\"g\":[\"a\xFF\",\"b\xC3\"],\"n\":2},{\"g\":[\"a\"],\"n\":3}]",
      "[{\"g\":[\"a\"],\"n\":1},{\"g\":[\"a\x01\"],\"n\":2}]",
      R"([{"g":["a"],"n":1},{"g":["a",],"n":2}])",
      R"([{"g":["a"],"n":1},{"g":["a" "b"],"n":2}])",
      R"([{"g":["a"],"n":1},{"g":["a","b"}])",
      // Layouts that alternate: an optional member at the start, inside and at the end, a member
      // missing at the end, a layout switched to and then left, keys that share a prefix.
      R"([{"a":1,"b":2,"c":3},{"a":1,"c":3},{"a":1,"b":2,"c":3},{"b":2,"c":3},{"a":1,"b":2,"c":3,"d":4},)"
      R"({"a":1,"b":2},{"a":1,"c":3},{"a":1,"b":2,"c":3,"d":4},{"a":1,"b":2,"c":3,"e":5}])",
      R"([{"k":"login","ip":"x"},{"k":"update","f":"q","v":1},{"k":"login","ip":"y"},{"k":"x"},)"
      R"({"k":"update","f":"q","v":2},{"k":"login","ip":"z","m":true},{"k":"update","f":"q"}])",
      R"([{"id":1,"d":{"ip":"a"}},{"id":2,"d":{"f":"q","b":1,"a":2}},{"id":3,"d":{"ip":"b"}},)"
      R"({"id":4,"d":{"f":"q","b":1,"a":2},"r":"why"},{"id":5,"d":{"ip":"c"},"r":"x"},{"id":6}])",
      R"([{"a":1,"ab":2},{"a":1,"abc":2},{"a":1,"ab":2},{"a":1,"ab":2,"abc":3},{"a":1,"abc":2,"ab":3}])",
      R"([{"a":1,"b":2},{"a":1,"c":3},{"a":1,"b":2},{"a":1,"c":3,"b":2},{"a":1,"c":3},{"a":1,"b":2,}])",
      // Escaped strings in records: plain once unescaped ("\/", "\u00e9", a surrogate pair) or
      // not ("\n", "\"", "\u0001", "\u005c", "\u0022"), with raw non-ASCII and ill-formed bytes.
      R"([{"u":"https:\/\/a.fr\/r","n":"caf\u00e9 \ud83d\ude00"},{"u":"a\nb","n":"\"q\""},)"
      R"({"u":"\u0001","n":"\u005c\u0022"},{"u":"Zo\u00e9 Müller \/","n":"\t"},{"u":"\/","n":"x"}])",
      "[{\"s\":\"a\\/"
      "b\xC3\xA9\xFF\"},{\"s\":\"\\u00e9\xE2\x82\"},{\"s\":\"ok\\n\xF0\x9F\x98\x80\"}]",
      // Escapes and characters after sixteen plain bytes and more, which the unescaping reads in
      // line with its blocks: every two-byte escape, \u escapes of one, two and three bytes (some
      // of a byte that needs escaping, some not), surrogate pairs, raw characters of two to four
      // bytes; then what it leaves to the general reading: lone surrogates, a pair cut by the end
      // of the text, ill-formed bytes, faulty escapes, a control character.
      R"([{"a":"0123456789abcdef\/\n0123456789abcdef\"\\\b\f\r\t\/x","b":"0123456789abcdef\u00e9\u20ac\u0041\/"},)"
      R"({"a":"0123456789abcdef\u0022\u005c\u001f\u007f\u0000 ","b":"0123456789abcdefé€😀\/ \u00E9\u20AC"},)"
      R"({"a":"0123456789abcdef\ud83d\ude00\/0123456789abcdef\/","b":"0123456789abcdef\/\uFFFF\uE000\u0800\u07ff"}])",
      "[\"0123456789abcdef\\/\xC3\xA9\xFF\xC3\\/0123456789abcdef\xE2\x82\\n\xF0\x9F\x98\"]",
      R"(["0123456789abcdef\/\u00e9\udc00 0123456789abcdef"])",
      R"(["0123456789abcdef\/\u00e9\ud83d\u0041 0123456789abcdef"])",
      R"(["0123456789abcdef\/\uD83D\uDE00\udbff\udfff\ud800\udc00 \ud83d\n"])",
      R"(["0123456789abcdef\/\uD83D\uDE00\ud83d"])",
      R"(["0123456789abcdef\/\ud83d\udE0g 0123456789abcdef"])",
      R"(["0123456789abcdef\/\u00g9 0123456789abcdef"])",
      R"(["0123456789abcdef\/\x 0123456789abcdef"])",
      "[\"0123456789abcdef\\/\\n\x01 0123456789abcdef\"]",
      // More layouts at one depth than are kept, each coming back later.
      R"([{"a":1},{"b":1},{"c":1},{"d":1},{"e":1},{"f":1},{"g":1},{"h":1},{"i":1},{"j":1},)"
      R"({"a":2},{"j":2},{"b":2},{"i":2},{"a":3},{"b":3,"a":1},{"a":4}])",
      // A NUL byte after a value, and inside a string.
      std::string("[{\"a\":1},{\"a\":2}]\0", 18),
      std::string("[{\"a\":\"x\0\"}]", 12),
  };
  return texts;
}

}  // namespace tovra::json::testing_texts
