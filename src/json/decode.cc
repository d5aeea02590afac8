// The decoder's entry: one text in, a Document or an error with its position out.
#include "json/decode.h"

#include <string>

#include "json/internal/decoder.h"
#include "json/internal/value_bits.h"
#include "text/utf8.h"

namespace tovra::json {

std::string DecodeError::text() const {
  return description + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Expected<Document, DecodeError> decode(Bytes text) {
  using internal::ValueBits;
  // The usual answer is well-formed UTF-8 and decodes in one pass that checks its strings on
  // the way. Otherwise the text is read again with its ill-formed sequences replaced, so that
  // values and error positions are those of the repaired text whatever the first pass met.
  for (int pass = 0;; ++pass) {
    Document document;
    Value root;
    {
      internal::Decoder decoder(text.view(), ValueBits::arena(document));
      if (!decoder.run(root)) {
        bool repairable =
            pass == 0 && (decoder.failed_on_encoding() || !text::is_valid_utf8(text.view()));
        if (!repairable) return unexpected(decoder.error());
        text::replace_invalid_utf8(text);
        continue;
      }
    }
    ValueBits::adopt(document, std::move(text));
    document.set_root(root);
    return document;
  }
}

Expected<Document, DecodeError> decode(std::string_view text) { return decode(Bytes(text)); }

}  // namespace tovra::json
