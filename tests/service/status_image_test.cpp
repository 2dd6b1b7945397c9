/*
 * Checks that `generateImageAndRespond` replaces every header already on the reply with exactly
 * two, and fills the body with the same 82-byte PNG on every call. The status stays at its
 * default.
 */
#include <gtest/gtest.h>

#include "service/status_image.h"

TEST(StatusImage, IsTheWholeReplyWithItsTwoHeaders) {
    http::Reply res;
    // A header set beforehand must be gone afterwards; the count of two shows the call replaces
    // the headers rather than adding to them.
    res.headers.push_back({"content-type", "text/plain"});
    generateImageAndRespond(res);
    EXPECT_EQ(res.status, 0);  // the server sends 200
    EXPECT_EQ(res.headers.size(), 2u);
    EXPECT_EQ(http::replyHeader(res, "Content-Type"), "image/png");
    EXPECT_EQ(http::replyHeader(res, "Cache-Control"), "no-store");

    const std::string& png = res.body;
    ASSERT_EQ(png.size(), 82u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // IHDR: 1x1, bit depth 1, indexed colour; a palette of one entry FF4D00; IEND last.
    EXPECT_EQ(png.substr(8, 25), std::string("\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x01\x03\0\0\0\x25\xdb\x56\xca", 25));
    EXPECT_EQ(png.substr(33, 15), std::string("\0\0\0\x03PLTE\xff\x4d\x00\x5c\x35\x38\x7f", 15));
    EXPECT_EQ(png.substr(70), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));

    http::Reply again;
    generateImageAndRespond(again);
    // A fresh reply gets identical bytes, so the image is fixed, not drawn per call.
    EXPECT_EQ(again.body, png);
}
