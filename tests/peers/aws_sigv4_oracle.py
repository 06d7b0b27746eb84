# Signs an EC2 GET request with botocore's SigV4Auth, as the AWS tools do: the argument is a JSON
# object {host, query, key, secret, token?, time, region}; prints the signed request's headers as JSON.
# Without an argument it reads one such object a line from standard input and answers each with a line.
import datetime, json, sys
from unittest import mock
from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


def sign(a):
    req = AWSRequest(method="GET", url="https://" + a["host"] + "/?" + a["query"])
    creds = Credentials(a["key"], a["secret"], a.get("token"))
    with mock.patch("botocore.auth.datetime") as dt:
        dt.datetime.utcnow.return_value = datetime.datetime.utcfromtimestamp(a["time"])
        SigV4Auth(creds, "ec2", a["region"]).add_auth(req)
    return json.dumps({k: v for k, v in req.headers.items()})


if len(sys.argv) > 1:
    print(sign(json.loads(sys.argv[1])))
else:
    for line in sys.stdin:
        print(sign(json.loads(line)), flush=True)
