// What a PDF page shows, from its content, the forms it draws and its annotations: the one image
// it shows and how it is placed and clipped, or the first other thing it shows, in words; and
// the part of that image its crop box leaves. Inside the reader's module only.
#pragma once

#include <cmath>
#include <set>
#include <string>

#include "pdf_read_parts.h"

#include <qpdf/QPDFPageObjectHelper.hh>

namespace pavo::pdf {

// A rectangle of the page, in default user space; empty when low > high on either axis.
struct Box {
    double x0 = -HUGE_VAL, y0 = -HUGE_VAL, x1 = HUGE_VAL, y1 = HUGE_VAL;

    bool empty() const { return !(x0 < x1 && y0 < y1); }
    Box meet(const Box &o) const
    {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
    bool overlaps(const Box &o) const { return !meet(o).empty(); }
};

// What a page shows.
struct PageContent {
    std::string holds; // what it shows beside one image, in words; empty: nothing
    int images = 0;    // the images it shows, up to the second
    QPDFObjectHandle image;
    Matrix placement;                 // of the image on the page
    bool maskPaintedInColour = false; // the fill colour at the image is other than black
    Box clip;                         // the clipping path's box at the image
    bool clipExact = true;            // the clipping path is that box
    Box imageBox;                     // the box the image lies in on the page
};

// The optional content groups the document's default view turns off.
std::set<QPDFObjGen> hiddenGroups(QPDF &qpdf);

PageContent examineContent(QPDF &qpdf, QPDFPageObjectHelper &page,
                           const std::set<QPDFObjGen> &hidden);

// The part of the page's image that it shows: all of it, or what its crop box (within its
// media box) leaves, to the nearest pixel edge; the problem when it shows none, or a clipping
// path cuts it.
std::string shownPart(QPDFPageObjectHelper &page, const PageContent &content, PageImage &image);

} // namespace pavo::pdf
