// Run by `mutool run` as another program would annotate a file: a yellow
// highlight over the first line of page 1 and a note "old text" at
// [300 500 320 520], both by "Other". MuPDF's script coordinates run from the
// top left; the page is 792 points high. With "note" the note alone.
// Usage: mutool run pdfedit_annotate.js <in.pdf> <out.pdf> [note]
var doc = new PDFDocument(scriptArgs[0]);
var page = doc.loadPage(0);
var height = 792;
if (scriptArgs[2] !== "note") {
  var highlight = page.createAnnotation("Highlight");
  highlight.setColor([1, 1, 0]);
  highlight.setQuadPoints([[72, height - 722, 250, height - 722, 72, height - 695, 250, height - 695]]);
  highlight.setAuthor("Other");
  highlight.update();
}
var note = page.createAnnotation("Text");
note.setRect([300, height - 520, 320, height - 500]);
note.setContents("old text");
note.setAuthor("Other");
note.setColor([1, 0.8, 0]);
note.update();
doc.save(scriptArgs[1]);
