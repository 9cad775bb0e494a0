// The version protocol of the service, in the form soapcpp2 reads: one
// operation, version:get, whose answer is the driver version text. Setup's
// version check speaks the same declaration. The namespace's host is a
// placeholder (".invalid" resolves nowhere); only the text must match.

//gsoap version service name: version
//gsoap version service style: rpc
//gsoap version service encoding: encoded
//gsoap version service namespace: http://quiremill.invalid/version.xsd
//gsoap version schema namespace: http://quiremill.invalid/version.xsd

// version:get without arguments; the response version:getResponse holds the
// text in its element "version".
int version__get(char** version);
