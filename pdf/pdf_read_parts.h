// What the PDF reader's files share (pdf_read.cpp, page_content.cpp): qpdf's objects read as
// the reader reads them, a stream read within a bound, and the placement of image space on the
// page. Inside the reader's module only.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// qpdf's new interfaces only (std::shared_ptr, not its old PointerHolder).
#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "pdf_read.h"

namespace pavo::pdf {

// Gives what qpdf decodes to the sink, counting it against the limit.
class Bounded : public Pipeline {
  public:
    Bounded(uint64_t limit, const ByteSink &sink)
        : Pipeline("bounded", nullptr), limit_(limit), sink_(sink)
    {
    }
    void write(unsigned char const *data, size_t size) override
    {
        if (size > limit_ - seen_) {
            // What fits is given first: a reader of a table's first bytes has them.
            size_t fits = (size_t)(limit_ - seen_);
            seen_ = limit_;
            tooMuch = true;
            if (fits > 0) sink_(data, fits);
            throw std::length_error("too much data");
        }
        seen_ += size;
        if (!sink_(data, size)) {
            stopped = true;
            throw std::runtime_error("stopped");
        }
    }
    void finish() override {}
    bool tooMuch = false;
    bool stopped = false;

  private:
    uint64_t limit_;
    uint64_t seen_ = 0;
    const ByteSink &sink_;
};

int64_t integerOr(QPDFObjectHandle dict, const char *key, int64_t otherwise);
bool boolOr(QPDFObjectHandle dict, const char *key, bool otherwise);

// The components of a colour space (1, 3, 4; 0 for one that is none of DeviceGray, DeviceRGB,
// DeviceCMYK, their calibrated and ICC forms), and its family's name.
int componentsOf(QPDFObjectHandle space, std::string &family);

// The placement of image space on the page: the current transformation matrix at Do.
struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

// m applied first, then n (PDF's "m x n").
inline Matrix times(const Matrix &m, const Matrix &n)
{
    return {m.a * n.a + m.b * n.c, m.a * n.b + m.b * n.d,       m.c * n.a + m.d * n.c,
            m.c * n.b + m.d * n.d, m.e * n.a + m.f * n.c + n.e, m.e * n.b + m.f * n.d + n.f};
}

// The two screen directions, y growing downwards.
enum Direction { RIGHT, LEFT, DOWN, UP, SKEWED };

Direction directionOf(double x, double y);

} // namespace pavo::pdf
