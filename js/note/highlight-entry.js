// The exported page's highlighter: highlight.js with every language, as the
// global `hljs` the page's last script calls.
import hljs from 'highlight.js';

globalThis.hljs = hljs;
