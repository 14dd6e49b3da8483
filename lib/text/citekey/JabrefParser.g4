// The cite-key pattern language's parser; its tokens come from JabrefLexer.
parser grammar JabrefParser;

options { tokenVocab = JabrefLexer; }

format : ( text | OPEN method CLOSE )+ EOF ;

text : TEXT ;

method
    : METHOD_ZERO                                   # zeroMethod
    | WORD ( PARAM ( PARAM_SEP PARAM )* )? flag? filter*  # otherMethod
    ;

flag : FLAG_OP WORD ;

filter
    : DEFAULT_FILTER                                # defaultFilter
    | FILTER_OP WORD ( FILTER_PARAM_OP FILTER_PARAM_CONTENT ( FILTER_PARAM_NEXT FILTER_PARAM_CONTENT )* )?  # otherFilter
    ;
