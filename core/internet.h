// The URL model and the HTTP header tokenizer, both on UTF-16 text.
//
// The URL record splits a URL into fixed-size fields (scheme, user info, host, port, request, path,
// query, fragment), each cut to its capacity, and derives the domain, the subdomain and the parts
// of the path's file name. The header tokenizer walks a header block ("Name: value\r\n...\r\n\r\n")
// one (field, value) pair at a time.
//
// Conventions: opaque type-tagged handles (a null or foreign handle is fatal); results are 1 for
// success and 0 for failure; buffer sizes are in characters, terminator included. Getters copy into
// the caller's buffer; a text that does not fit is cut, terminated, and reported as 0. Records are
// not safe for use by several threads at once.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Field capacities in characters, terminator included.
#define URL_LOCATION_SIZE 2048
#define URL_SCHEME_SIZE   32
#define URL_USERINFO_SIZE 256
#define URL_HOST_SIZE     256
#define URL_REQUEST_SIZE  2048
#define URL_PATH_SIZE     2048
#define URL_QUERY_SIZE    2048
#define URL_FRAGMENT_SIZE 48

typedef struct UrlUtf16Struct UrlUtf16Struct;

// ---- URL record --------------------------------------------------------------------------------
int UrlUtf16_Create(UrlUtf16Struct** url);           // constructor; the record starts reset
int UrlUtf16_Destroy(UrlUtf16Struct** url);          // destructor; clears the variable
// Scheme "http", host "localhost", port 80, request and path "/", location "http://localhost/".
int UrlUtf16_Reset(UrlUtf16Struct* url);
// Splits the text (cut at its first line break, blanks stripped) into the fields. Port is the
// explicit one, or 80 for http and 443 for https, else 0. Request is "/" when the URL has none.
int UrlUtf16_Parse(UrlUtf16Struct* url, const char16_t* text);
// Back to text: scheme://[userinfo@]host[:port]request; the port is left out when it is the
// scheme's default or 0, and "scheme://" when there is no scheme.
int UrlUtf16_Compose(UrlUtf16Struct* url, char16_t* buffer, int size);

int UrlUtf16_GetLocation(UrlUtf16Struct* url, char16_t* buffer, int size);
int UrlUtf16_GetScheme(UrlUtf16Struct* url, char16_t* buffer, int size);
int UrlUtf16_GetUserInfo(UrlUtf16Struct* url, char16_t* buffer, int size);  // "user:password"
int UrlUtf16_GetHost(UrlUtf16Struct* url, char16_t* buffer, int size);      // IPv6 keeps "[...]"
int UrlUtf16_GetPort(UrlUtf16Struct* url, int* port);
int UrlUtf16_GetRequest(UrlUtf16Struct* url, char16_t* buffer, int size);
int UrlUtf16_GetPath(UrlUtf16Struct* url, char16_t* buffer, int size);
int UrlUtf16_GetQuery(UrlUtf16Struct* url, char16_t* buffer, int size);     // with its '?'
int UrlUtf16_GetFragment(UrlUtf16Struct* url, char16_t* buffer, int size);  // with its '#'
// Host after its first dot when it has two or more dots, else the host itself.
int UrlUtf16_GetDomain(UrlUtf16Struct* url, char16_t* buffer, int size);
// Host before its first dot when it has two or more dots, else empty.
int UrlUtf16_GetSubdomain(UrlUtf16Struct* url, char16_t* buffer, int size);
// The file part of the path: "/a/b.tar.gz" has file path "/a/", file name "b.tar.gz",
// file title "b.tar" and file extension "gz".
int UrlUtf16_GetFilePath(UrlUtf16Struct* url, char16_t* buffer, int size);
int UrlUtf16_GetFileName(UrlUtf16Struct* url, char16_t* buffer, int size);
int UrlUtf16_GetFileTitle(UrlUtf16Struct* url, char16_t* buffer, int size);
int UrlUtf16_GetFileExtension(UrlUtf16Struct* url, char16_t* buffer, int size);

int UrlUtf16_SetScheme(UrlUtf16Struct* url, const char16_t* scheme);
int UrlUtf16_SetHost(UrlUtf16Struct* url, const char16_t* host);
int UrlUtf16_SetPort(UrlUtf16Struct* url, int port);
// Also splits the request into path, query and fragment.
int UrlUtf16_SetRequest(UrlUtf16Struct* url, const char16_t* request);
int UrlUtf16_Print(UrlUtf16Struct* url);             // every field to the debug log

// ---- Header tokenizer --------------------------------------------------------------------------
typedef struct HeaderTokenizerUtf16Struct HeaderTokenizerUtf16Struct;

int HeaderTokenizerUtf16_Create(HeaderTokenizerUtf16Struct** tokenizer);
int HeaderTokenizerUtf16_Destroy(HeaderTokenizerUtf16Struct** tokenizer);
// Keeps a private copy of the text.
int HeaderTokenizerUtf16_SetText(HeaderTokenizerUtf16Struct* tokenizer, const char16_t* text);
// Length of the header block up to and including the first "\r\n\r\n"; 0 when there is none.
int HeaderTokenizerUtf16_GetBlockLength(HeaderTokenizerUtf16Struct* tokenizer, int* length);
// First and next give one header each: 1 with field and value, 0 at the empty line that ends the
// block or at the end of the text. Field and value point into the tokenizer's copy, terminated in
// place; the caller may write into them until the next call. A line without ':' gives an empty
// field and the whole line as value; a line break followed by a blank or tab continues the value
// (the break stays in it). First starts again from an unchanged copy of the text.
int HeaderTokenizerUtf16_First(HeaderTokenizerUtf16Struct* tokenizer, char16_t** field,
                               char16_t** value);
int HeaderTokenizerUtf16_Next(HeaderTokenizerUtf16Struct* tokenizer, char16_t** field,
                              char16_t** value);

// Finds the name=value parameter at the first '=' of a header value ("a=1; b=2" gives name "a" and
// value "1; b=2"): the value runs from after the '=' to the end, the name back from the '=' to the
// nearest blank or ';' or to the start. 0 when the text has no '='.
int Header_FindNameValue(const char16_t* text, const char16_t** name, int* nameLength,
                         const char16_t** value);

#ifdef __cplusplus
}
#endif
