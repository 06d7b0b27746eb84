# Starts EC2 instances in moto (at http://127.0.0.1:<port>) with boto3, as an AWS user would:
# two in each region named on the command line, one of them named by a Name tag.
# Prints {region: [instance id, ...]} as JSON.
import json, sys
import boto3

port, regions = sys.argv[1], sys.argv[2:]
out = {}
for region in regions:
    ec2 = boto3.client("ec2", region_name=region, endpoint_url="http://127.0.0.1:" + port,
                       aws_access_key_id="AKIAMOTO", aws_secret_access_key="moto-secret")
    image = ec2.describe_images()["Images"][0]["ImageId"]
    made = ec2.run_instances(ImageId=image, MinCount=2, MaxCount=2, InstanceType="t3.micro",
                             TagSpecifications=[{"ResourceType": "instance",
                                                 "Tags": [{"Key": "env", "Value": "test"}]}])
    ids = [i["InstanceId"] for i in made["Instances"]]
    ec2.create_tags(Resources=[ids[0]], Tags=[{"Key": "Name", "Value": "web-" + region}])
    out[region] = ids
print(json.dumps(out))
