// The proof test's SOAP service: one type and one operation.
//gsoap ns service name: probe
//gsoap ns service namespace: urn:qm-probe
//gsoap ns schema namespace: urn:qm-probe
struct ns__point {
    int x;
    char *label;
};
int ns__echo(struct ns__point in, struct ns__point *out);
