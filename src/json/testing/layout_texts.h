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
      // A NUL byte after a value, and inside a string.
      std::string("[{\"a\":1},{\"a\":2}]\0", 18),
      std::string("[{\"a\":\"x\0\"}]", 12),
  };
  return texts;
}

}  // namespace tovra::json::testing_texts
