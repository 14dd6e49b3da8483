// The cite-key pattern language: literal text with bracket groups such as
// [auth:upper] or [Title:substring=1,10]. The predicates read code points from
// the C++ runtime's input stream.
lexer grammar JabrefLexer;

OPEN : '[' -> pushMode(MMETHOD) ;
TEXT : '\\' . | ~[>[\]|]+ ;
WS : [ \t\r\n]+ -> skip ;

mode MMETHOD;

CLOSE : ']' -> popMode ;
FLAG_OP : '+' ;
FILTER_OP : ':' ;
FILTER_PARAM_OP : '=' ;
FILTER_PARAM_NEXT : ',' ;
// A lone "0" right after "[" or right before "]" is the zero method.
METHOD_ZERO : {_input->LA(-1) == U'[' || _input->LA(2) == U']'}? '0' ;
DEFAULT_FILTER : ':' '(' DEFAULT_FILTER_CONTENT ')' ;
DEFAULT_FILTER_CONTENT : {_input->LA(-2) == U':' && _input->LA(-1) == U'('}? ( ~[)] | '\\)' )+ ;
FILTER_PARAM_CONTENT
    : {_input->LA(-1) == U'=' || _input->LA(-1) == U','}? ~[ ,:=\\\]]+
    | '\\' .
    | '\\ '
    | '\\,'
    ;
WORD : [.A-Za-z]+ ;
PARAM_SEP : '_' ;
PARAM : [0-9]+ ;
