// Where a response body goes when it is not held in memory: storage that
// grows as the bytes arrive and may already hold the first part of the same
// body, from an earlier attempt or an earlier run, so that the request asks
// only for the rest.
#ifndef HTTP_BODY_SINK_H_
#define HTTP_BODY_SINK_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorn {

class BodySink {
 public:
  virtual ~BodySink() = default;

  // The bytes held.
  virtual uint64_t Size() const = 0;
  // A response's body is about to be stored: it continues the bytes held,
  // or they were cleared before. `validator` (a strong ETag or a
  // Last-Modified date) and `totalLength` identify the whole body; an empty
  // validator means the bytes cannot be continued later. False when the
  // sink cannot take the body.
  virtual bool Start(const std::u16string& validator, uint64_t totalLength) = 0;
  // Stores the next bytes; false when not all of them were stored.
  virtual bool Append(const uint8_t* data, size_t size) = 0;
  // Drops every byte held; false when that failed.
  virtual bool Clear() = 0;
};

}  // namespace vorn

#endif  // HTTP_BODY_SINK_H_
