// The older hand-off builds carry no PostScript converter: no PDF object
// records are ever made, so there is no list to empty.
#include "PdfObjectList.h"

void pdfObjectListClear() {}
