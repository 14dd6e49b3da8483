// Run by `mutool run`: every annotation as the file holds it (PDF space), one
// a line: page, subtype, rectangle, contents, colour, author, quadrilateral points.
// Usage: mutool run pdfedit_list.js <file.pdf>
var doc = new PDFDocument(scriptArgs[0]);
function r(v) { return Math.round(v); }
function key(o, k) { var v = o.get(k); return v === undefined || v === null ? null : v; }
function nums(o) { var out = []; for (var i = 0; i < o.length; ++i) out.push(r(o.get(i))); return out.join(","); }
for (var p = 0; p < doc.countPages(); ++p) {
  var annots = doc.loadPage(p).getAnnotations();
  for (var i = 0; i < annots.length; ++i) {
    var obj = annots[i].getObject();
    var c = key(obj, "C"), q = key(obj, "QuadPoints"), t = key(obj, "T"), s = key(obj, "Contents");
    var colour = c ? [c.get(0), c.get(1), c.get(2)].map(function(v) { return Math.round(v * 100) / 100; }).join(",") : "-";
    print(p + " " + obj.get("Subtype").asName() + " rect=" + nums(obj.get("Rect")) +
          " contents=" + JSON.stringify(s ? s.asString() : "") + " color=" + colour +
          " author=" + JSON.stringify(t ? t.asString() : "") + " quads=" + (q ? nums(q) : "-"));
  }
}
