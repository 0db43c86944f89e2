// Writes small PDF files for tests: pages of known text in Helvetica, with the cross-reference
// offsets computed, so tests need no PDF fixture files.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace lumetra::test {

struct TestPage {
  // A US Letter page by default.
  TestPage(std::vector<std::string> lines_ = {}, double width_ = 612, double height_ = 792,
           std::string extra_content_ = {})
      : lines(std::move(lines_)),
        width(width_),
        height(height_),
        extra_content(std::move(extra_content_)) {}

  std::vector<std::string> lines;  // drawn top to bottom in 10-point Helvetica (/F1)
  double width;
  double height;
  // Further content operators, for instance text in /F2, whose code "A" maps to U+1D400.
  std::string extra_content;
};

inline std::string pdf_string(const std::string& text) {
  std::string out = "(";
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

inline std::string make_pdf(const std::vector<TestPage>& pages) {
  // Objects: 1 catalog, 2 page tree, 3 font F1, 4 font F2, 5 its ToUnicode map, then per page
  // the page and its content stream.
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Test def "
      "1 begincodespacerange <00> <FF> endcodespacerange "
      "1 beginbfchar <41> <D835DC00> endbfchar endcmap CMapName currentdict /CMap defineresource "
      "pop end end";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "",  // the page tree, once the page objects are numbered
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode 5 0 R >>",
      "<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream",
  };
  std::string kids;
  for (const TestPage& page : pages) {
    const size_t page_object = objects.size() + 1;
    kids += std::to_string(page_object) + " 0 R ";
    std::string content;
    if (!page.lines.empty()) {
      content = "BT /F1 10 Tf 12 TL 36 " + std::to_string(page.height - 48) + " Td ";
      for (const std::string& line : page.lines) content += pdf_string(line) + " Tj T* ";
      content += "ET\n";
    }
    content += page.extra_content;
    char box[96];
    std::snprintf(box, sizeof box, "[0 0 %g %g]", page.width, page.height);
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) + " /Contents " +
                      std::to_string(page_object + 1) +
                      " 0 R /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
  }
  objects[1] =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";

  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace lumetra::test
