/*
 * Sets PNG and no-store headers and appends the image decoded from stored Base64.
 */
#include "service/status_image.h"

#include "platform/base64.h"
#include "service/settings.h"

void generateImageAndRespond(http::Reply& res) {
    http::setHeader(res, "Content-Type", "image/png");
    http::setHeader(res, "Cache-Control", "no-store");
    res.body += base64Decode(base64EncodedImage).bytes;
}
